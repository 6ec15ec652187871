// A volume's sample chain and the forecast of its days until full.
#ifndef TARN_HISTORY_VOLUME_FORECAST_H
#define TARN_HISTORY_VOLUME_FORECAST_H

#include <tarnreport/history.h>

namespace tarn::history {

// Links a stored sample into the record's chain, which the stored rows reach in ascending
// time: a sample newer than the record's newest becomes the newest, any other goes directly
// behind it. So the chain ends newest first, a caller's current reading ahead of the history.
void AttachSample(VOLUME_FORECAST &record, VOLUME_SAMPLE *sample);

// Sets record.days from the newest sample and the newest older one that shows growth of at
// least one unit a second over a non-zero interval: its free space divided by the growth a
// day, at most INT32_MAX. Without such a sample days stays as it is. Prints the trace lines
// of the forecast to standard output.
void Forecast(VOLUME_FORECAST &record);

}  // namespace tarn::history

#endif
