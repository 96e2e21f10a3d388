// The configuration file: read it, change one key, write it, read it back.
// Properties: the key written reads back with its value, and the text
// written reads back to the same store (writing it again gives the same text).
// YAML is Unicode text: bytes that are not UTF-8 cannot be written as they
// are (the writer puts U+FFFD in their place), so the properties are checked
// only when the file and the value are UTF-8; other inputs must still not crash.
//
// Input: one byte choosing the profile key, one byte giving the length of the
// value, the value, then the file's content.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/config.hpp"
#include "fuzz_support.hpp"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    const size_t length = c < 0x80                   ? 1
                          : (c >= 0xC2 && c <= 0xDF) ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    const unsigned char second = length > 1 ? text[i + 1] : 0;
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F)) {
      return false;
    }
    i += length;
  }
  return true;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  if (size < 2) return 0;
  const std::string key = config::kProfileKeys[data[0] % std::size(config::kProfileKeys)];
  const size_t valueLength = std::min<size_t>(data[1], size - 2);
  const std::string value(fuzz::AsText(data + 2, valueLength));
  const std::string_view file = fuzz::AsText(data + 2 + valueLength, size - 2 - valueLength);

  const std::string path = fuzz::FuzzHome() + "/.kesu-cli.yaml";
  writeFile(path, file);
  std::string env;
  {
    config::ResetStoreForTesting();
    fuzz::Check(config::InitConfig().has_value(), "no home directory");
    env = config::CurrentEnv();
    config::SetEnvValue(env, key, value);
    const auto saved = config::Save();
    // A file that could not be read is left as it was, never overwritten.
    if (!saved && saved.error().find("Not writing configuration file") != std::string::npos) {
      fuzz::Check(readFile(path) == file, "an unreadable file was changed");
      std::filesystem::remove(path);
      return 0;
    }
  }
  const std::string written = readFile(path);
  if (!isUtf8(file) || !isUtf8(value)) {
    std::filesystem::remove(path);
    config::ResetStoreForTesting();
    return 0;
  }
  {
    config::ResetStoreForTesting();
    fuzz::Check(config::InitConfig().has_value(), "the text written does not read back");
    fuzz::Check(config::GetEnvString(env, key) == value, "the key written does not read back");
    fuzz::Check(config::Save().has_value(), "the text written does not read back");
  }
  fuzz::Check(readFile(path) == written, "the text written reads back to another store");
  std::filesystem::remove(path);
  config::ResetStoreForTesting();
  return 0;
}
