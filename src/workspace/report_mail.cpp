// The notification mails of a report run, one per recipient of the profile.
#include <string>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarnreport/delivery.h>

#include "common/error_value.h"
#include "common/log.h"
#include "workspace/text_handles.h"

namespace {

// Sends a mail template to the addresses in a profile's "mail" value, a comma-separated list.
// TarnDarSendReport does the sending from a profile hash the caller already holds;
// TarnDarReportFailSend needs just the profile's name, loads its section from the configuration
// file and passes it on with kind 0. The hashes and the list belong to owning handles, so the
// early returns need no cleanup.
constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";
constexpr int kRoom = 512;

bool IsEmpty(const char *text) {
    return text == nullptr || *text == '\0';
}

}  // namespace

extern "C" {

int TarnDarSendReport(const char *szProfile, const char *szText, TLIBC_SZHASH *pProfile, int kind) {
    const tarn::ErrorStep step("queueing the report mail");
    if (IsEmpty(szProfile) || pProfile == nullptr || IsEmpty(szText)) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return -1;
    }
    const char *recipients = TLIBCSzHashGetValue(pProfile, "mail");
    // A profile without a "mail" key wants no mails, which is a success and not an error.
    if (recipients == nullptr)
        return 0;
    tarn::OwnedHash params(TLIBCSzHashAlloc(kRoom));
    if (!params) {
        TARN_LOG(tarn::kLogError, "malloc hash failed\n");
        return -1;
    }
    tarn::OwnedList addresses(TLIBCSzListAlloc(kRoom));
    if (!addresses) {
        TARN_LOG(tarn::kLogError, "malloc list failed\n");
        return -1;
    }
    // The kind picks both the placeholder and the template and the two must match: nonzero fills
    // %LINK% for TarnReport, 0 fills %MSG% for TarnReportFail. One hash serves all recipients.
    if (TLIBCSzHashSetValue(params.address(), "%PROFILE%", szProfile) < 0 ||
        TLIBCSzHashSetValue(params.address(), kind != 0 ? "%LINK%" : "%MSG%", szText) < 0) {
        TARN_LOG(tarn::kLogError, "malloc hash failed\n");
        return -1;
    }
    if (TLIBCStrTok(recipients, ",", addresses.address()) < 0) {
        TARN_LOG(tarn::kLogError, "get one mail address failed\n");
        return -1;
    }
    const char *templateId = kind != 0 ? "TarnReport" : "TarnReportFail";
    for (int i = 0; i < addresses.get()->nCount; ++i) {
        const char *address = TLIBCSzListGet(addresses.get(), i);
        if (IsEmpty(address)) {
            TARN_LOG(tarn::kLogMinor, "get empty mail address\n");
            continue;
        }
        TARN_TRACE("send mail to %s\n\n", address);
        // The result is not looked at, so one recipient cannot stop the rest, and the 0 returned
        // below does not mean that a mail arrived.
        TARNMailSendMessageWithoutBlock(templateId, params.get(), address, 0);
    }
    return 0;
}

int TarnDarReportFailSend(const char *szProfile, const char *szMessage) {
    const tarn::ErrorStep step("queueing the failure mail");
    if (IsEmpty(szProfile)) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    tarn::OwnedHash profile(TLIBCSzHashAlloc(kRoom));
    if (!profile) {
        TARN_LOG(tarn::kLogError, "malloc hash failed\n");
        return -1;
    }
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    if (TLIBCFileGetSection(config.c_str(), szProfile, profile.address()) < 1) {
        TARN_LOG(tarn::kLogError, "Get section failed, section=%s\n", szProfile);
        return -1;
    }
    // szMessage is not checked here: a null or empty one is refused by TarnDarSendReport and ends
    // in this failure branch.
    if (TarnDarSendReport(szProfile, szMessage, profile.get(), 0) != 0) {
        TARN_LOG(tarn::kLogError, "send mail failed, profile=%s\n", szProfile);
        return -1;
    }
    return 0;
}

}  // extern "C"
