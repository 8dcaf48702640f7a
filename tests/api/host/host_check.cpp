// A host program built against api/ascodec.h alone: creates and destroys a codec of every type code.
#include <ascodec.h>

#include <stdio.h>

int main() {
    const unsigned codes[] = {0, 1, 2, 3, 4, 5, 6};
    for (unsigned code : codes) {
        IEncode* enc = CreateAsEncoder(code);
        IDecode* dec = CreateAsDecoder(code);
        printf("type %u: encoder %s", code, enc ? "created" : "none");
        if (enc) printf(" (reports %u)", enc->GetType());
        printf(", decoder %s", dec ? "created" : "none");
        if (dec) printf(" (reports %u, initialised %d)", dec->GetType(), dec->IsInitialized());
        printf("\n");
        DestroyAsEncoder(enc);
        DestroyAsDecoder(dec);
    }
    return 0;
}
