#include "cmd/push/aot_step.hpp"

#include <ostream>

#include "cmd/shared/aot_request.hpp"
#include "model/aot.hpp"
#include "util/file_io.hpp"

namespace kesu::cmd::push {

AotStepEnd runAotStep(std::ostream& out, const std::string& configFile, const std::string& image,
                      const std::string& tag) {
  out << "Starting AOT generation from manifest\n";
  auto document = util::ReadWholeFile(configFile);
  if (!document) {
    out << "Error reading file: " << configFile << '\n';
    return AotStepEnd::Stopped;
  }
  auto configs = model::DecodeAotConfigs(*document);
  if (!configs) {
    out << "Error deserializing json from file: " << configFile << '\n';
    return AotStepEnd::Stopped;
  }
  AotStepEnd end = AotStepEnd::Done;
  for (const model::AotConfig& config : configs->Configs) {
    const model::AotRequest request = model::MakeAotRequest(image, tag, config);
    auto answer = shared::RequestAot(request);
    if (!answer) {
      out << answer.error() << '\n';
      return AotStepEnd::Stopped;
    }
    out << "AOT configuration: Architecture: " << request.Target;
    if (answer->status == 200) {
      out << ", CPUVariant: " << request.Cpu << " TargetAbi: " << request.TargetAbi
          << " Xip: " << shared::TrueFalse(request.Xip)
          << " ,successfully created and pushed to the container registry\n";
    } else {
      end = AotStepEnd::Refusals;
      out << ", CPU: " << request.Cpu << " TargetAbi: " << request.TargetAbi
          << " Xip: " << shared::TrueFalse(request.Xip) << " failed with error: " << answer->body << '\n';
    }
  }
  return end;
}

}  // namespace kesu::cmd::push
