// Reading a ZIP archive back in tests, independently of the library that
// wrote it: the entries as the central directory lists them, with the stored
// data of each.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::test {

struct ZipEntry {
  std::string name;
  uint16_t method = 0;  // 0: stored, 8: deflated
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint16_t dosTime = 0, dosDate = 0;
  uint8_t madeBy = 0;     // 3: Unix
  uint32_t unixMode = 0;  // upper half of the external attributes
  std::string data;       // the bytes as stored after the local header
};

// The entries in central-directory order; an error text when the bytes are
// not a ZIP archive this reader understands (no ZIP64).
std::expected<std::vector<ZipEntry>, std::string> ReadZipEntries(std::string_view archive);

// The local time a DOS date and time stand for, as "YYYY-MM-DD hh:mm:ss".
std::string DosTimeText(uint16_t date, uint16_t time);

// CRC-32 (IEEE) of the bytes, to check each entry's data against its header.
uint32_t Crc32(std::string_view bytes);

}  // namespace kesu::test
