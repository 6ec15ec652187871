// Delivery of a finished or failed report run: the link text by which the report page is
// reached from every address the appliance is known by, and the notification mails to the
// profile's recipients.
//
// Each call builds its own hashes and buffers; failures are logged (category "Fathomer",
// level 3) and give -1.
#ifndef TARNREPORT_DELIVERY_H
#define TARNREPORT_DELIVERY_H

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes into szOut (cut to size - 1) one link "\n\n<scheme>://<host>:<port>/<path>" for each
// dynamic-DNS host name, for the PPPoE address, for each interface that is up with an address
// and, when /etc/tarninfo.conf names external_host_ip, for its plain and secure external ports,
// then a final "\n". The path is szRealPath as TarnDarRealPath2Uri gives it (pProfile needs
// real_path_base); the scheme and port of all but the external links are the web server's.
// No reachable address is not a failure: the text is then "\n". -1 for bad arguments, a path
// outside the report tree or unreadable web server settings; -1 also when the interfaces cannot
// be listed and no host name was written (szOut then holds the links up to the PPPoE one, and
// the result is 0 if host-name links were written).
// Error value (errors.h): step "making the report's links".
TARN_EXPORT int TarnGetTargetLink(TLIBC_SZHASH *pProfile, const char *szRealPath, char *szOut,
                                  int size);

// Queues one mail per recipient of the profile's "mail" value (addresses separated by ",",
// empty items skipped with a level 2 line): template "TarnReport" with "%PROFILE%" and "%LINK%"
// set to szText when kind is non-zero, "TarnReportFail" with "%PROFILE%" and "%MSG%" when it is
// 0. The notification service's answer to each send is not examined. 0 also when the profile
// has no "mail" key (nothing is sent); -1 for bad arguments or an unsplittable value.
// Error value (errors.h): step "queueing the report mail".
TARN_EXPORT int TarnDarSendReport(const char *szProfile, const char *szText, TLIBC_SZHASH *pProfile,
                                  int kind);

// Sends the failure mail with szMessage to the recipients of the profile's section of
// /usr/tarn/etc/tarnreport.conf. 0, or -1 when the section is missing or empty or the send
// fails.
// Error value (errors.h): step "queueing the failure mail".
TARN_EXPORT int TarnDarReportFailSend(const char *szProfile, const char *szMessage);

#ifdef __cplusplus
}
#endif

#endif
