#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The shell wrapper commonly written for this job, kept to compare against:
# it resolves its own file and starts the application beside it.
here=$(dirname "$(readlink -f "$0")")
exec "$here/.quorvane" --no-sandbox --class=quorvane "$@"
