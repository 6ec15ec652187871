// Its own header.
#pragma once
