#include "cmd/man/sections.hpp"

#include <map>

namespace kesu::cmd::man {

namespace {

const std::map<std::string_view, std::vector<Example>>& examples() {
  static const std::map<std::string_view, std::vector<Example>> table = {
      {"kesu",
       {{"Log in, build an image and deploy it to a device.",
         "kesu login -e prod\nkesu build -f build.yaml\nkesu push hello:v1\nkesu run -n pump-7 hello hello:v1"},
        {"Describe any command.", "kesu help show device"}}},
      {"kesu add", {{"Register a device from a device file.", "kesu add device -f pump-7.yaml"}}},
      {"kesu add account",
       {{"Create an account (operators only).",
         "kesu add account -n acme -d \"Acme Water\" -s \"1 Main St\" -c Springfield -t IL -z 62701 "
         "-o US -p +1-555-0100"}}},
      {"kesu add aot",
       {{"Compile an image of the registry for Cortex-M4 boards.",
         "kesu add aot hello:v1 -t thumbv7em -c cortex-m4 -a eabihf"},
        {"The same, executing in place with explicit stack and heap sizes.",
         "kesu add aot hello:v1 -t thumbv7em -c cortex-m4 -a eabihf -x -s 8192 -p 32768"}}},
      {"kesu add device",
       {{"Register a device from flags.", "kesu add device -n pump-7 -s SN-0042 -c cortex-m4 -t thumbv7em -a eabihf"},
        {"Register a device described in a file (see DEVICE FILE).", "kesu add device -f pump-7.yaml"},
        {"Look up a group of the current tenant by name.", "kesu add device -g -n plant-a"}}},
      {"kesu add tenant", {{"Add a tenant to the current account.", "kesu add tenant -n plant-a -d \"Plant A\""}}},
      {"kesu add user",
       {{"Give a user editor access to the current account or tenant.",
         "kesu add user -u 6f1c2d4e-0000-4a5b-9c8d-111122223333 -e"}}},
      {"kesu build",
       {{"Build the image described by build.yaml in the current directory.", "kesu build"},
        {"Build from another file and show each step.", "kesu build -v -f images/sensor/build.yaml"}}},
      {"kesu clear",
       {{"Remove every container from the default device.", "kesu clear"},
        {"Remove every container from a device named pump-7.", "kesu clear -n pump-7"}}},
      {"kesu completion",
       {{"Load bash completion into the current shell.", "source <(kesu completion bash)"},
        {"Install zsh completion for your user.", "kesu completion zsh > \"${fpath[1]}/_kesu\""}}},
      {"kesu list", {{"List the devices of the current tenant.", "kesu list devices"}}},
      {"kesu list accounts", {{"List the accounts of the logged-in user.", "kesu list accounts"}}},
      {"kesu list allaccounts",
       {{"List every account, 50 at a time (operators only).", "kesu list allaccounts -p 50"}}},
      {"kesu list containers",
       {{"List the containers of the default device.", "kesu list containers"},
        {"List the containers of a device named pump-7.", "kesu list containers -n pump-7"}}},
      {"kesu list devices",
       {{"List devices whose name contains \"pump\".", "kesu list devices -f pump"},
        {"List the devices of a group.", "kesu list devices -g 3f2a9c1e-0000-4d6b-8e7f-444455556666"}}},
      {"kesu list groups", {{"List the groups of the current tenant.", "kesu list groups"}}},
      {"kesu list images", {{"List the images of the repository hello.", "kesu list images hello"}}},
      {"kesu list repositories", {{"List the repositories of the current tenant.", "kesu list repositories"}}},
      {"kesu list tenants", {{"List the tenants of the logged-in user.", "kesu list tenants"}}},
      {"kesu list users", {{"List the users of the current account or tenant.", "kesu list users"}}},
      {"kesu login",
       {{"Log in to production with the full set-up dialogue.", "kesu login -e prod -r"},
        {"Log in without opening a browser, scoped to a tenant.", "kesu login -n -t"},
        {"Log in from a script to a tenant of an account, both named.", "kesu login --account Acme --tenant plant-a"}}},
      {"kesu logout", {{"Forget the tokens of the current environment.", "kesu logout"}}},
      {"kesu push",
       {{"Upload the image built as hello with the tag v1.", "kesu push hello:v1 -v"},
        {"Upload it, request the AOT builds of aot.yaml and keep the archive.", "kesu push hello:v1 -a aot.yaml -k"}}},
      {"kesu status",
       {{"Show the environment, account, tenant and how long the login lasts.", "kesu status"},
        {"Also ask the hub, the identity provider and the log broker.", "kesu status --check"}}},
      {"kesu remove", {{"Delete a device.", "kesu remove device 9b1d7c2e-0000-4f3a-8b6c-777788889999"}}},
      {"kesu remove device",
       {{"Delete a device.", "kesu remove device 9b1d7c2e-0000-4f3a-8b6c-777788889999"},
        {"Delete it from a script, without the prompt.",
         "kesu remove device 9b1d7c2e-0000-4f3a-8b6c-777788889999 --yes"}}},
      {"kesu remove group",
       {{"Remove a group from the current tenant.", "kesu remove group 3f2a9c1e-0000-4d6b-8e7f-444455556666"}}},
      {"kesu remove tenant",
       {{"Remove a tenant from the current account.", "kesu remove tenant 5a6b7c8d-0000-4e1f-9a2b-aaaabbbbcccc"}}},
      {"kesu remove user",
       {{"Remove a user from the current account or tenant.",
         "kesu remove user -u 6f1c2d4e-0000-4a5b-9c8d-111122223333"}}},
      {"kesu run",
       {{"Deploy two containers to the default device.", "kesu run web hello:v1 sensor sensor-app:2.0"},
        {"Deploy one container to a device named pump-7, showing each step.", "kesu run -v -n pump-7 hello hello:v1"}}},
      {"kesu set", {{"Make pump-7 the default device.", "kesu set device -n pump-7"}}},
      {"kesu set device",
       {{"Make the device named pump-7 the default device.", "kesu set device -n pump-7"},
        {"Choose the default device by its identifier.", "kesu set device -i 9b1d7c2e-0000-4f3a-8b6c-777788889999"}}},
      {"kesu show", {{"Show the stored configuration of the current environment.", "kesu show config"}}},
      {"kesu show config", {{"Show the profile of the current environment (never its tokens).", "kesu show config"}}},
      {"kesu show device", {{"Show a device by name.", "kesu show device -n pump-7"}}},
      {"kesu show group", {{"Show a group by name.", "kesu show group -n plant-a"}}},
      {"kesu show imageconfig",
       {{"Show the configuration of an image by its digest.",
         "kesu show imageconfig hello "
         "3c5e9a7b1f0d2468ace13579bdf02468ace13579bdf02468ace13579bdf02468"}}},
      {"kesu show logs", {{"Follow the log messages of the default device until Ctrl-C.", "kesu show logs"}}},
      {"kesu show manifest", {{"Show the manifest of hello:v1.", "kesu show manifest hello:v1"}}},
      {"kesu show signup", {{"List pending signups (operators only).", "kesu show signup"}}},
      {"kesu show twin", {{"Show the twin of the default device.", "kesu show twin"}}},
      {"kesu show user", {{"Show a user.", "kesu show user -u 6f1c2d4e-0000-4a5b-9c8d-111122223333"}}},
      {"kesu signup", {{"Sign a new user up (operators only).", "kesu signup -e ada@example.com -f Ada -l Lovelace"}}},
      {"kesu update", {{"Rename a device.", "kesu update device 9b1d7c2e-0000-4f3a-8b6c-777788889999 -n pump-8"}}},
      {"kesu update device",
       {{"Rename a device and disable it.",
         "kesu update device 9b1d7c2e-0000-4f3a-8b6c-777788889999 -n pump-8 -e false"}}},
      {"kesu version", {{"Print the version.", "kesu version"}}},
  };
  return table;
}

// A raw string, so backslashes reach roff as written: \- is roff's minus sign, even inside the
// name pattern. A line starting with a period is a request, so .SH must follow the opening
// parenthesis directly. The two path rules differ: for "kesu build -f images/sensor/build.yaml"
// and the example below, the module is images/sensor/sensor_app.wasm, but the blob is
// data/calibration.bin under the current directory. The name rule is also worded in the error text
// of checkPush, so keep the two in step.
constexpr std::string_view kImageDefinition = R"(.SH IMAGE DEFINITION FILE
The image definition file (by default
.I build.yaml
in the current directory, or the file named with
.BR \-f )
is YAML.
Key names are case-sensitive; keys not listed here are ignored.
.TP
.B version
Format version; must be 1.
.TP
.B name
Image name: three or more ASCII letters, digits, underscores or hyphens
(pattern \fB^[a-zA-Z0-9_\-]{3,}$\fR).
The image is built into \fI~/.kesu/<name>\fR, replacing an earlier build of that name,
and is pushed under this name.
.TP
.B binaries
A list with exactly one entry, whose key
.B path
names the WebAssembly module.
The path is taken relative to the directory of the definition file
(an absolute path is joined to it as well).
.TP
.B config
Runtime settings:
.RS
.TP
.B permissions
A list of the host-function groups the module may use (see PERMISSIONS).
Names are compared exactly; unknown names are ignored and grant nothing.
.TP
.B entrypoint
The function the device runtime starts; \fBon_init\fR when empty or absent.
.TP
.B stackSize
Stack size in bytes (an integer); 0 or absent records none.
.TP
.B heapSize
Heap size in bytes (an integer); 0 or absent records none.
.TP
.B environment
A list of texts; accepted and stored, not used by the build.
.RE
.TP
.B blobs
Extra files shipped with the module, one layer each, in list order; may be absent.
Each entry has a
.B path
(relative paths are taken from the current working directory, not from the
definition file's directory) and a
.B name
(accepted, not used by the build).
.PP
A quoted number under
.B stackSize
or
.B heapSize
is an error, as is a
.B version
other than 1 (1.0 and "01" are refused).
.SS PERMISSIONS
Each import of a host function that belongs to one of these groups must be
declared under
.BR config.permissions ,
or the build is refused with a hint naming the missing group
(\fB\-\-skip\-validation\fR skips this check; it is not recommended):
.TP
.B networking
the WASI socket functions of module \fBwasi_snapshot_preview1\fR
(\fBsock_open\fR, \fBsock_bind\fR, \fBsock_listen\fR, \fBsock_accept\fR,
\fBsock_send\fR, \fBsock_recv\fR, \fBsock_send_to\fR, \fBsock_recv_from\fR,
the \fBsock_set_*\fR and \fBsock_addr_*\fR functions) and \fBpoll_oneoff\fR
.TP
.B vrim_messaging
\fBvrim_msg_system_init\fR, \fBvrim_publish_message\fR, \fBvrim_subscribe_message\fR
.TP
.B vrim_sensors
the \fBvrim_sensors_*\fR functions (init, discover, open, get_handle,
get_channel_count, get_channel_type, read)
.TP
.B vrim_timers
the \fBvrim_timer_*\fR functions (create, start, stop, delete, get_remaining,
set_dispatcher)
.TP
.B vrim_gpio
the \fBvrim_gpio_*\fR functions (init, configure, pin_set, pin_get, pin_toggle,
register_callback, unregister_callback)
.PP
The device-runtime groups are imported from module \fBenv\fR.
A module may use bulk memory operations, sign-extension operators and threads
(shared memory and atomics); a module using any other post-1.0 feature
(SIMD, multi-value, reference types, tail calls, non-trapping float-to-int
conversions, mutable-global import or export) is refused.
.SS EXAMPLE
.RS 4
.nf
version: 1
name: sensor\-app
binaries:
  \- path: sensor_app.wasm
config:
  permissions:
    \- vrim_sensors
    \- vrim_timers
  entrypoint: on_init
  stackSize: 16384
  heapSize: 65536
  environment:
    \- LOG_LEVEL=info
blobs:
  \- name: calibration
    path: data/calibration.bin
.fi
.RE
)";

// Serves two pages, so each key also names the matching flag of "kesu add aot". The order and
// count of requests described here come from the loop in runAotStep: the example file leads to a
// request for thumbv7em and then one for xtensa. The second entry leaves both sizes out to show
// the absent case. Every .RS needs its .RE and every .nf its .fi, or the indentation or unfilled
// layout runs on into the text that follows.
constexpr std::string_view kAotFile = R"(.SH AOT CONFIGURATION FILE
The file named with \fBkesu push \-a\fR lists the compilation targets for which
the hub compiles the pushed image ahead of time, one request per entry, in file
order.
\fBkesu add aot\fR sends one such request for an image already in the registry,
with the same values given as flags.
The file is YAML; unknown keys are ignored.
.TP
.B aotConfigs
The list of targets. Each entry may hold:
.RS
.TP
.B target
target architecture (\fBadd aot \-t\fR)
.TP
.B cpu
CPU variant (\fBadd aot \-c\fR)
.TP
.B targetAbi
target ABI (\fBadd aot \-a\fR)
.TP
.B xip
execute in place, true or false (\fBadd aot \-x\fR)
.TP
.B stackSize
stack size in bytes; 0 or absent sends none (\fBadd aot \-s\fR)
.TP
.B heapSize
heap size in bytes; 0 or absent sends none (\fBadd aot \-p\fR)
.RE
.SS EXAMPLE
.RS 4
.nf
aotConfigs:
  \- target: thumbv7em
    cpu: cortex\-m4
    targetAbi: eabihf
    xip: false
    stackSize: 8192
    heapSize: 32768
  \- target: xtensa
    cpu: esp32s3
    targetAbi: gnu
    xip: true
.fi
.RE
)";

// The heading is quoted by an example of "kesu add device" ("see DEVICE FILE"), so rename it in
// both places. The default of enabled is set in bold because it is easy to miss: a file without
// that key describes a disabled device, which is why the example spells out enabled: true. A
// missing cpu, target or targetAbi is not an error but becomes the text "undefined", while
// deviceName and serialNumber have no such fallback.
constexpr std::string_view kDeviceFile = R"(.SH DEVICE FILE
With \fB\-f\fR the device is described by a file instead of flags; no flag
value enters the request.
The file is YAML (a JSON object with the same keys is read as well).
Keys are matched exactly; other keys are ignored.
.TP
.B deviceName
the device's name; required
.TP
.B serialNumber
its serial number; required
.TP
.B description
free text
.TP
.B cpu
CPU type; "undefined" when empty or absent
.TP
.B target
target architecture; "undefined" when empty or absent
.TP
.B targetAbi
target ABI; "undefined" when empty or absent
.TP
.B enabled
true or false (also yes/no, on/off); \fBfalse when absent\fR
.TP
.B aotEnabled
whether the hub compiles images for this device ahead of time
.TP
.B xip
whether the device executes in place
.PP
Text values may be any scalar; an empty or null value counts as empty.
.SS EXAMPLE
.RS 4
.nf
serialNumber: SN\-0042
deviceName: pump\-7
description: Pump controller, hall 3
cpu: cortex\-m4
target: thumbv7em
targetAbi: eabihf
enabled: true
aotEnabled: true
xip: false
.fi
.RE
)";

constexpr std::string_view kCommon = R"(.SH FILES
.TP
.I ~/.kesu\-cli.yaml
The configuration: the current environment and, for each environment, its
hub address, identity provider, tokens, chosen account and tenant, user and
default device.
Created with mode 0600 at the first login and replaced atomically on every write.
\fBkesu show config\fR prints it without the tokens.
Two optional top-level keys override built-in addresses:
\fBenvironmentservice\fR and \fBlogbrokers\fR (the log broker of each environment).
.TP
.I ~/.kesu/
The image store: \fBkesu build\fR writes each image as an OCI image layout
into \fI~/.kesu/<name>\fR; \fBkesu push\fR packs it into \fI~/.kesu/<name>.zip\fR
for the upload.
.TP
.I ~/.cache/kesu/
Values offered by shell completion (devices, groups, repositories), one
folder per environment and tenant, fresh for five minutes.
.TP
.I <prefix>/lib/kesu/kesu\-net.so
The program's network module, loaded by the commands that talk to the hub.
)";

}  // namespace

// Returns a copy of the vector, which the caller may change freely; the views inside it still
// point at the literals of the table and need no owner.
std::vector<Example> ExamplesFor(std::string_view commandPath) {
  auto found = examples().find(commandPath);
  // The table is const, so operator[] is not available, and at() would throw for a path without an
  // entry. The comparison with end() turns that case into an empty vector: "kesu help", for one,
  // has no key here.
  return found == examples().end() ? std::vector<Example>{} : found->second;
}

// Compares the whole path, so a parent does not inherit the section of its subcommand: "kesu add
// device" gets the device file, "kesu add" gets nothing, although its example uses such a file
// too. A new file format needs a constant above and a line here.
std::string ExtraSectionsFor(std::string_view commandPath) {
  if (commandPath == "kesu build") return std::string(kImageDefinition);
  // Both commands take the same target values, one from a file and the other from flags, so they
  // share one text.
  if (commandPath == "kesu push" || commandPath == "kesu add aot") return std::string(kAotFile);
  if (commandPath == "kesu add device") return std::string(kDeviceFile);
  // An empty string is the normal result for a command without a file format of its own, not a
  // sign of failure.
  return "";
}

// The conversion is spelled out because a string_view does not turn into a std::string implicitly.
std::string CommonSections() { return std::string(kCommon); }

}  // namespace kesu::cmd::man
