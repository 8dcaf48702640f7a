// zscdec: a GstVideoDecoder over the screen codec library's decoders.
#ifndef ZSC_GST_ZSCDEC_H
#define ZSC_GST_ZSCDEC_H

#include <gst/video/video.h>

G_BEGIN_DECLS

#define GST_TYPE_ZSC_DEC (gst_zsc_dec_get_type())
G_DECLARE_FINAL_TYPE(GstZscDec, gst_zsc_dec, GST, ZSC_DEC, GstVideoDecoder)

GST_ELEMENT_REGISTER_DECLARE(zscdec);

G_END_DECLS

#endif // ZSC_GST_ZSCDEC_H
