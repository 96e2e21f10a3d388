// The end-of-central-directory record (signature PK\5\6, at least 22 bytes
// from the end) gives the number of entries and where the central directory
// starts. Each central header (PK\1\2, 46 bytes plus name, extra field and
// comment) gives an entry's method, CRC, sizes, DOS time, "made by" system,
// external attributes and the offset of its local header (PK\3\4, 30 bytes
// plus name and extra field), after which the stored data follow.
#include "support/zip_entries.hpp"

#include <cstdio>

namespace kesu::test {
namespace {

uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t u32(std::string_view bytes, size_t at) {
  return u16(bytes, at) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

}  // namespace

std::expected<std::vector<ZipEntry>, std::string> ReadZipEntries(std::string_view archive) {
  if (archive.size() < 22) return std::unexpected("too short for a ZIP archive");
  size_t end = archive.size() - 22;
  while (archive.compare(end, 4, "PK\5\6") != 0) {
    if (end == 0) return std::unexpected("no end-of-central-directory record");
    --end;
  }
  const uint16_t count = u16(archive, end + 10);
  size_t at = u32(archive, end + 16);
  std::vector<ZipEntry> entries;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + 46 > archive.size() || archive.compare(at, 4, "PK\1\2") != 0) return std::unexpected("bad central header");
    ZipEntry entry;
    entry.madeBy = static_cast<uint8_t>(archive[at + 5]);
    entry.method = u16(archive, at + 10);
    entry.dosTime = u16(archive, at + 12);
    entry.dosDate = u16(archive, at + 14);
    entry.crc32 = u32(archive, at + 16);
    entry.compressedSize = u32(archive, at + 20);
    entry.size = u32(archive, at + 24);
    const size_t nameLength = u16(archive, at + 28);
    const size_t extraLength = u16(archive, at + 30);
    const size_t commentLength = u16(archive, at + 32);
    entry.unixMode = u32(archive, at + 38) >> 16;
    const size_t local = u32(archive, at + 42);
    entry.name = std::string(archive.substr(at + 46, nameLength));
    at += 46 + nameLength + extraLength + commentLength;

    if (local + 30 > archive.size() || archive.compare(local, 4, "PK\3\4") != 0)
      return std::unexpected("bad local header");
    const size_t dataAt = local + 30 + u16(archive, local + 26) + u16(archive, local + 28);
    if (dataAt + entry.compressedSize > archive.size()) return std::unexpected("entry data past the end");
    entry.data = std::string(archive.substr(dataAt, entry.compressedSize));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string DosTimeText(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace kesu::test
