/*
 * Turns the text of a machine-id file into a GUID and serves it as the machine's identity. The
 * constructor does the reading: the file's bytes go to ParseMachineId, and an empty result leaves
 * the configured GUID in place. After that the identity stays fixed and only the failure set by
 * FailWith can change, so only the failure needs the mutex.
 */
#include "host/services/machine_manager_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace HostServices {

namespace {

constexpr size_t kDigits = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Common::Guid> ParseMachineId(std::string_view text) {
  // Drops a single line feed, and only from a text of 33 characters; with two line feeds the text
  // has 34 and fails the length test below.
  if (text.size() == kDigits + 1 && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != kDigits) return std::nullopt;
  uint8_t bytes[kDigits / 2];
  for (size_t i = 0; i < kDigits; i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte: '8' and '9' give 8 << 4 | 9 = 0x89.
    bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  // The text order of a GUID: the three integer fields most significant
  // byte first, then the eight single bytes.
  Common::Guid guid{};
  guid.data1 =
      uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  // The bytes are widened to int before the shift, so 0x89 and 0xAB give 0x89AB.
  guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

std::optional<Common::Guid> ReadMachineIdFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than a well-formed file holds, so that a longer file is
  // seen to be malformed.
  char buffer[kDigits + 2];
  size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t got = read(fd, buffer + length, sizeof buffer - length);
    // A signal interrupted the read before it delivered anything; try again.
    if (got < 0 && errno == EINTR) continue;
    // End of file and a real error both stop here, and the parser judges what has arrived so far.
    if (got <= 0) break;
    length += static_cast<size_t>(got);
  }
  close(fd);
  return ParseMachineId(std::string_view(buffer, length));
}

MachineManagerService::MachineManagerService(const Common::Guid& configured,
                                             const std::string& path)
    : ServiceComponent("MachineManagerService"),
      identity_(configured),
      source_(MachineIdSource::kConfigured) {
  if (const std::optional<Common::Guid> read = ReadMachineIdFile(path)) {
    identity_ = *read;
    source_ = MachineIdSource::kMachineIdFile;
  }
  Offer(MachineManagement::kMachineManagerKey,
        static_cast<MachineManagement::MachineManager*>(this));
}

Common::Error MachineManagerService::GetMachineID(Common::Guid& id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.IsFailure()) return failure_;
  }
  // Read without the lock, since nothing writes identity_ after the constructor.
  id = identity_;
  return Common::Success;
}

void MachineManagerService::FailWith(const Common::Error& failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = failure;
}

}  // namespace HostServices
