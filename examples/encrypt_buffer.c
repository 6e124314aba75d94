/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * Encrypts a buffer with the library's DES key and IV, decrypts it
 * again and compares. A build without a key of its own has the
 * all-zero key, which the cipher refuses.
 *   encrypt_buffer
 * Exits 0 when the round trip gives the buffer back, 1 when the
 * cipher refuses.
 */
#include <stdio.h>
#include <string.h>

#include <libpasswd.h>

int main(void) {
    static const unsigned char plain[] = "interface eth0 192.0.2.1";
    unsigned char cipher[sizeof plain], back[sizeof plain];
    size_t i;

    /* As many bytes out as in: the cipher runs in CFB mode and pads
     * nothing. */
    if (passwd_des_encrypt(plain, cipher, (long)sizeof plain) != 0 ||
        passwd_des_decrypt(cipher, back, (long)sizeof plain) != 0) {
        fprintf(stderr,
                "encrypt_buffer: the cipher refused: this "
                "build has no usable DES key\n");
        return 1;
    }
    for (i = 0; i < sizeof plain; ++i) printf("%02x", cipher[i]);
    printf("\n");
    if (memcmp(plain, back, sizeof plain) != 0) {
        fprintf(stderr, "encrypt_buffer: it came back other\n");
        return 1;
    }
    printf("decrypted: %s\n", (const char *)back);
    return 0;
}
