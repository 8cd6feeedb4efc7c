// ReferenceHost::CheckOptionFiles: the files and folders the main job's
// options name, checked before the add-on is loaded, so that a path that
// cannot be used is reported at once and not after the whole workload.
//
//   int exitCode = 0;
//   std::string wrong = ReferenceHost::CheckOptionFiles(options, exitCode);
//   if (!wrong.empty()) { print wrong; return exitCode; }
//
// --metrics=FILE: the folder of FILE must be a folder the process may write
// in (the counters are written to a temporary file beside FILE, then
// renamed over it), and FILE, when it exists, must not be a folder; else
// kExitBadFile. --library=FOLDER: FOLDER must hold the add-on, readable;
// else kExitBadOptions. --names-file is read while the options are parsed,
// and --store is opened before the add-on is loaded, each with its own
// message. The checks only look: they create and change nothing, so a
// file can still fail later (a full disk); that is reported when it does.
#ifndef HOST_REFERENCE_HOST_OPTION_FILES_H_
#define HOST_REFERENCE_HOST_OPTION_FILES_H_

#include <string>

#include "host/reference_host/workload.h"

namespace ReferenceHost {

// Empty when every named path can be used; else what is wrong, naming the
// option and the path (escaped), with the exit code in `exitCode`.
std::string CheckOptionFiles(const WorkloadOptions& options, int& exitCode);

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_OPTION_FILES_H_
