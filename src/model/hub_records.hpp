// Every record exchanged with the hub, in one include.
#pragma once

#include "model/account_records.hpp"
#include "model/container_records.hpp"
#include "model/device_records.hpp"
#include "model/permission.hpp"
