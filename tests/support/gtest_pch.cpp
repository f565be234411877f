// SPDX-License-Identifier: Apache-2.0
// The one source of the targets that precompile GoogleTest's header for the
// tests (tests/CMakeLists.txt); the header is all they compile.
