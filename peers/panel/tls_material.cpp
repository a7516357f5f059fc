/*
 * Makes a short-lived certificate chain in memory with OpenSSL. makeTlsMaterial creates two keys,
 * has makeCertificate build a self-signed CA and then a server certificate signed with the CA's
 * key, and turns the results into PEM text. The CA must come first, because the server certificate
 * takes its issuer name and signature from it. Each helper reports failure with a null, false or
 * empty result, which makeTlsMaterial turns into an error text.
 */
#include "tls_material.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kerravo::panel {

namespace {

// One deleter for the OpenSSL types used here; the pointer's type picks the matching free
// function, so each early return releases what was made so far.
struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

Owned<EVP_PKEY> makeKey() {
    return Owned<EVP_PKEY>(EVP_EC_gen("P-256"));
}

// The context tells OpenSSL which certificates to read when a value depends on them. The "hash"
// key identifier is computed from the subject's public key, so X509_set_pubkey must have run
// before.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so `ext` still owns its own object and frees it.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Owned<X509> makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey,
                            bool ca) {
    Owned<X509> cert(X509_new());
    if (!cert)
        return nullptr;
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // Clears the top bit, leaving 127 random bits. The serial is then positive in its DER form
    // without a 17th byte in front.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER *asn = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    // The certificate keeps a copy of the serial, so both temporary numbers are freed here.
    X509_set_serialNumber(cert.get(), asn);
    ASN1_INTEGER_free(asn);
    // Valid from an hour ago, so a clock that runs a little behind still accepts it, until 30 days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Kerravo local panel"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    // Without an issuer the certificate signs itself. Its subject name must be complete by now, as
    // it is copied into the issuer field next.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (ca) {
        // "pathlen:0" lets this CA sign end certificates but no further CAs.
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok &&
             addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host against these names, and an address needs an IP entry; the common
        // name alone would not do.
        ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields set above. The CA is signed
    // with its own key, the server certificate with the issuer's.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

QByteArray bioText(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the caller frees that.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509 *cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return {};
    return bioText(bio.get());
}

QByteArray keyPem(EVP_PKEY *key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioText(bio.get());
}

} // namespace

// The CA's private key is not part of the result and is freed on return, so nothing more can be
// signed with it; each call makes a new CA that clients have to be given.
std::optional<TlsMaterial> makeTlsMaterial(QString *error) {
    auto fail = [&](const char *what) -> std::optional<TlsMaterial> {
        if (error)
            *error = QString::fromLatin1(what);
        return std::nullopt;
    };
    Owned<EVP_PKEY> caKey = makeKey();
    Owned<EVP_PKEY> serverKey = makeKey();
    if (!caKey || !serverKey)
        return fail("cannot make keys");
    Owned<X509> ca = makeCertificate(caKey.get(), "Kerravo local panel CA", nullptr, nullptr, true);
    if (!ca)
        return fail("cannot make the CA certificate");
    Owned<X509> server = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
    if (!server)
        return fail("cannot make the server certificate");
    TlsMaterial m{certificatePem(ca.get()), certificatePem(server.get()), keyPem(serverKey.get())};
    // The PEM helpers signal failure with an empty array, so one test covers all three.
    if (m.caCertificatePem.isEmpty() || m.serverCertificatePem.isEmpty() || m.serverKeyPem.isEmpty())
        return fail("cannot write the certificates");
    return m;
}

} // namespace kerravo::panel
