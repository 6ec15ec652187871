// A run step that uses a command above it.
#include "base/message.h"
#include "commands/command.h"
#include "run/late_use.h"
