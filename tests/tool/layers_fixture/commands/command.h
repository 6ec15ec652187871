// A command: no lower layer may use it.
#pragma once
