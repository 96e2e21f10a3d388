#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::add {

CommandPtr newAotCommand() {
  return unavailableCommand("aot [IMAGE_NAME[:TAG]]", "Add an AOT (Ahead of Time) compilation to a repository image");
}

}  // namespace kesu::cmd::add
