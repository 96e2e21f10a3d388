// Ahead-of-time compilation: the targets listed in an AOT configuration file
// and the request body that asks the hub to compile an image for one target.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_fields.hpp"

namespace kesu::model {

// One compilation target of an AOT configuration file.
struct AotConfig {
  std::string CPU;        // `cpu`: CPU variant
  std::string Target;     // `target`: target architecture
  std::string TargeAbi;   // `targetAbi`
  bool Xip = false;       // `xip`: execute in place
  int64_t HeapSize = 0;   // `heapSize`; 0 means not given
  int64_t StackSize = 0;  // `stackSize`; 0 means not given
};

// The whole file: `aotConfigs`, a list of targets.
struct AotConfigs {
  std::vector<AotConfig> Configs;
};

// Decodes an AOT configuration file (YAML or JSON). Unknown keys are ignored;
// a value of the wrong kind is an error carrying the reader's description.
std::expected<AotConfigs, std::string> DecodeAotConfigs(std::string_view document);

// Body of an AOT request: written compactly, sizes left out when 0.
struct AotRequest {
  std::string Image;
  std::string Tag;  // always written, also when empty
  std::string Target;
  std::string Cpu;
  std::string TargetAbi;
  bool Xip = false;
  int64_t HeapSize = 0;
  int64_t StackSize = 0;
};

template <>
struct JsonRecord<AotRequest> {
  static constexpr std::string_view name = "AotRequest";
  static constexpr std::tuple fields{JsonField{"image", &AotRequest::Image},
                                     JsonField{"tag", &AotRequest::Tag},
                                     JsonField{"target", &AotRequest::Target},
                                     JsonField{"cpu", &AotRequest::Cpu},
                                     JsonField{"targetAbi", &AotRequest::TargetAbi},
                                     JsonField{"xip", &AotRequest::Xip},
                                     JsonField{"heapSize", &AotRequest::HeapSize, Omit::WhenEmpty},
                                     JsonField{"stackSize", &AotRequest::StackSize, Omit::WhenEmpty}};
};

// The request for one target of a pushed image.
AotRequest MakeAotRequest(const std::string& image, const std::string& tag, const AotConfig& config);

}  // namespace kesu::model
