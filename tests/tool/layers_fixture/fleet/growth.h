// The fleet's growth: a sibling of the page.
#pragma once
