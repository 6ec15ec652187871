// A base header: every layer may use it.
#pragma once
