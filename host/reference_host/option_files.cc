/*
 * Checks the paths given in the options with stat and access alone, so nothing on disk changes.
 * The first failure ends the check and its message goes back to the caller.
 */
#include "host/reference_host/option_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/reference_host/readable_text.h"
#include "host/reference_host/reference_host.h"

namespace ReferenceHost {

namespace {

// Appended, not `"\"" + ...`: g++ 12 at -O3 takes the insertion at the
// front of a temporary for an overlapping copy (-Wrestrict).
std::string Quoted(const std::string& path) {
  std::string quoted(1, '"');
  quoted += ReadableText(path);
  quoted += '"';
  return quoted;
}

std::string CheckMetricsPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "out.prom" gives ".", "/out.prom" gives "/", and "/var/m/out.prom" gives "/var/m".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    return "--metrics: the folder " + Quoted(folder) + " cannot be used: " + std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return "--metrics: " + Quoted(folder) + " is not a folder";
  // Creating or renaming an entry needs both write and search permission on the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return "--metrics: no file can be written in the folder " + Quoted(folder) + ": " +
           std::strerror(errno);
  }
  // For "m/", slash is 1 and size() - 1 is 1. The path must not be empty: npos would equal size()
  // - 1.
  if (slash == path.size() - 1) return "--metrics: " + Quoted(path) + " names a folder, not a file";
  // A failing stat is accepted, because the file need not exist yet.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return "--metrics: " + Quoted(path) + " is a folder, not a file";
  }
  return {};
}

std::string CheckLibraryFolder(const std::string& folder) {
  const std::string path = folder + "/" + kAddonFileName;
  if (access(path.c_str(), R_OK) != 0) {
    return "--library: no readable " + std::string(kAddonFileName) + " in " + Quoted(folder) +
           ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace

std::string CheckOptionFiles(const WorkloadOptions& options, int& exitCode) {
  // The library goes first, so when both paths are bad the result is kExitBadOptions. An empty
  // option is skipped, and exitCode is left untouched on success.
  if (!options.libraryFolder.empty()) {
    std::string wrong = CheckLibraryFolder(options.libraryFolder);
    if (!wrong.empty()) {
      exitCode = kExitBadOptions;
      return wrong;
    }
  }
  if (!options.metricsPath.empty()) {
    std::string wrong = CheckMetricsPath(options.metricsPath);
    if (!wrong.empty()) {
      exitCode = kExitBadFile;
      return wrong;
    }
  }
  return {};
}

}  // namespace ReferenceHost
