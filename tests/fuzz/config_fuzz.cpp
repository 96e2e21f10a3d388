// The configuration file: read it, change one key, write it, read it back.
// Properties: the key written reads back with its value, and the text
// written reads back to the same store (writing it again gives the same text).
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
    fuzz::CapturedOutput quiet;
    config::ResetStoreForTesting();
    fuzz::Check(config::InitConfig().has_value(), "no home directory");
    env = config::CurrentEnv();
    config::SetEnvValue(env, key, value);
    config::Save();
    // A file that could not be read is left as it was, never overwritten.
    if (quiet.Err().find("Not writing configuration file") != std::string::npos) {
      fuzz::Check(readFile(path) == file, "an unreadable file was changed");
      std::filesystem::remove(path);
      return 0;
    }
  }
  const std::string written = readFile(path);
  {
    fuzz::CapturedOutput quiet;
    config::ResetStoreForTesting();
    config::InitConfig();
    fuzz::Check(config::GetEnvString(env, key) == value, "the key written does not read back");
    config::Save();
    fuzz::Check(quiet.Err().empty(), "the text written does not read back");
  }
  fuzz::Check(readFile(path) == written, "the text written reads back to another store");
  std::filesystem::remove(path);
  config::ResetStoreForTesting();
  return 0;
}
