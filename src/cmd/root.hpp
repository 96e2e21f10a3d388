// The program's entry: reads the configuration, builds the command tree and
// runs the command line. Returns the process's exit status.
#pragma once

namespace kesu::cmd {

int Execute(int argc, char** argv);

}  // namespace kesu::cmd
