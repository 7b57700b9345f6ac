#!/usr/bin/env bash
# Installs NVIDIA's disassemblers from PyPI (the toolkit packages here lack
# them), for the test that counts the kernels' loads in their machine code.
# They land in the Python environment's site-packages, under nvidia/cu13/bin,
# where CMake looks for them. Progress goes to stderr.
set -euo pipefail
python3 -m pip install --quiet "nvidia-cuda-nvdisasm~=13.0" "nvidia-cuda-cuobjdump~=13.0" >&2
