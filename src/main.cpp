/*
 * Passes the arguments to Execute, whose result becomes the process exit status.
 */
#include "cmd/root.hpp"

int main(int argc, char** argv) { return kesu::cmd::Execute(argc, argv); }
