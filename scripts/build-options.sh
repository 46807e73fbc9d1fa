# SPDX-License-Identifier: BSD-3-Clause
# The options of the two test builds, shared by scripts/test and scripts/stress
# so that both use (and a compiler cache keeps) the same build folders.
# Line tables are all a failing test's trace needs: full debug information
# cost a quarter of the build's time.
plain_options=(-DGSE_SANITIZE=OFF -DGSE_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
asan_options=(-DGSE_SANITIZE=ON -DGSE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1)
