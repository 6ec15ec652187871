// A page that uses a sibling layer.
#include "base/message.h"
#include "fleet/growth.h"
