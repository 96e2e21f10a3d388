/*
 * Turns each entry of the AOT file into one request to the hub, sent one after the other, and sums
 * up the answers in a single end state for the push.
 */
#include "cmd/push/aot_step.hpp"

#include <iostream>

#include "cmd/registry/aot_request.hpp"
#include "image/file_io.hpp"
#include "model/aot.hpp"

namespace kesu::cmd::push {

AotStepEnd runAotStep(const std::string& configFile, const std::string& image, const std::string& tag) {
  std::cout << "Starting AOT generation from manifest\n";
  auto document = image::ReadWholeFile(configFile);
  if (!document) {
    std::cout << "Error reading file: " << configFile << '\n';
    return AotStepEnd::Stopped;
  }
  auto configs = model::DecodeAotConfigs(*document);
  if (!configs) {
    std::cout << "Error deserializing json from file: " << configFile << '\n';
    return AotStepEnd::Stopped;
  }
  // A file with an empty target list skips the loop and counts as Done.
  AotStepEnd end = AotStepEnd::Done;
  for (const model::AotConfig& config : configs->Configs) {
    const model::AotRequest request = model::MakeAotRequest(image, tag, config);
    auto answer = registry::RequestAot(request);
    if (!answer) {
      std::cout << answer.error() << '\n';
      // Later targets are not requested, and those already accepted stay accepted.
      return AotStepEnd::Stopped;
    }
    std::cout << "AOT configuration: Architecture: " << request.Target;
    if (answer->status == 200) {
      std::cout << ", CPUVariant: " << request.Cpu << " TargetAbi: " << request.TargetAbi
                << " Xip: " << registry::TrueFalse(request.Xip)
                << " ,successfully created and pushed to the container registry\n";
    } else {
      // Nothing resets this: statuses 200, 500, 200 still end as Refusals.
      end = AotStepEnd::Refusals;
      std::cout << ", CPU: " << request.Cpu << " TargetAbi: " << request.TargetAbi
                << " Xip: " << registry::TrueFalse(request.Xip) << " failed with error: " << answer->body << '\n';
    }
  }
  return end;
}

}  // namespace kesu::cmd::push
