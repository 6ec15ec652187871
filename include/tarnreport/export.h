// Marks what the shared library exports; everything else is built with hidden visibility.
#ifndef TARNREPORT_EXPORT_H
#define TARNREPORT_EXPORT_H

#if defined(TARN_BUILDING_LIBRARY)
#define TARN_EXPORT __attribute__((visibility("default")))
#else
#define TARN_EXPORT
#endif

#endif
