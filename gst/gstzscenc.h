// zscenc: a GstVideoEncoder over the screen codec library's encoders.
#ifndef ZSC_GST_ZSCENC_H
#define ZSC_GST_ZSCENC_H

#include <gst/video/video.h>

G_BEGIN_DECLS

#define GST_TYPE_ZSC_ENC (gst_zsc_enc_get_type())
G_DECLARE_FINAL_TYPE(GstZscEnc, gst_zsc_enc, GST, ZSC_ENC, GstVideoEncoder)

GST_ELEMENT_REGISTER_DECLARE(zscenc);

G_END_DECLS

#endif // ZSC_GST_ZSCENC_H
