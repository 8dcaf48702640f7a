// The zsc plugin: registers zscenc and zscdec.
#include "gstzscdec.h"
#include "gstzscenc.h"

// Makes both elements available when GStreamer loads the plugin through the descriptor below.
static gboolean plugin_init(GstPlugin* plugin) {
    gboolean ok = GST_ELEMENT_REGISTER(zscenc, plugin);
    // Both registrations run, and the plugin loads if either one succeeds; FALSE needs both to
    // fail.
    ok |= GST_ELEMENT_REGISTER(zscdec, plugin);
    return ok;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zsc,
                  "Screen sharing with the zel screen codec library: zscenc and zscdec", plugin_init,
                  ZSC_GST_VERSION, ZSC_GST_LICENSE, "zel_conf_screencodec", "zel_conf_screencodec")
