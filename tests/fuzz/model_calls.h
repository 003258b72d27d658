// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Include last, then src/launcher.cpp: its calls on the system go to the
// model's kernel, its main() is quorvane_main(). The system headers come
// first, so that the macros below touch only the launcher's own calls.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel_model.h"

#define readlink(...) model::readlink(__VA_ARGS__)
#define readlinkat(...) model::readlinkat(__VA_ARGS__)
#define stat(...) model::stat(__VA_ARGS__)
#define lstat(...) model::lstat(__VA_ARGS__)
#define fstat(...) model::fstat(__VA_ARGS__)
#define fstatat(...) model::fstatat(__VA_ARGS__)
#define open(...) model::open(__VA_ARGS__)
#define openat(...) model::openat(__VA_ARGS__)
#define close(...) model::close(__VA_ARGS__)
#define getrlimit(...) model::getrlimit(__VA_ARGS__)
#define getauxval(...) model::getauxval(__VA_ARGS__)
#define execv(...) model::execv(__VA_ARGS__)
#define execve(...) model::execve(__VA_ARGS__)
#define write(...) model::write(__VA_ARGS__)
#define poll(...) model::poll(__VA_ARGS__)
#define main quorvane_main
