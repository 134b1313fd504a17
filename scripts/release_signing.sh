# What makes the signature of a release SDK mean something, sourced by sdk.sh (and its tests): a
# certificate that chains to a root the system trusts and allows code signing, and a signature that
# verifies against those roots alone with a time stamp, so that it outlives the certificate. The system's
# trusted roots are OpenSSL's: /etc/ssl/certs/ca-certificates.crt, or the file SSL_CERT_FILE names.
release_roots=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}

# Prints why CERT (PEM, the chain may follow the certificate) cannot sign a release, and fails; prints
# nothing and succeeds when it can.
release_certificate_problem() {
    local cert=$1 out
    if [ ! -r "$release_roots" ]; then
        echo "the system's trusted roots ($release_roots) cannot be read"
        return 1
    fi
    if ! openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing"; then
        echo "$cert does not allow code signing (it has no Code Signing extended key usage)"
        return 1
    fi
    # The chain after the certificate may help, but only a root of the system's ends it.
    if ! out=$(openssl x509 -in "$cert" | openssl verify -CAfile "$release_roots" -untrusted "$cert" 2>&1); then
        echo "$cert does not chain to a root the system trusts ($release_roots): $(grep -m1 '^error' <<<"$out")"
        return 1
    fi
}

# Prints why the signature of FILE does not make a release, and fails; prints nothing and succeeds when
# it verifies against the system's roots alone, with SHA-256 and a verified time stamp.
release_signature_problem() {
    local file=$1 out
    if ! out=$(osslsigncode verify -in "$file" -CAfile "$release_roots" -TSA-CAfile "$release_roots" 2>&1); then
        printf "the signature of %s does not verify against the system's trusted roots (%s):\n%s\n" \
            "$file" "$release_roots" "$out"
        return 1
    fi
    if ! grep -q "Message digest algorithm *: SHA256" <<<"$out"; then
        printf '%s is not signed with SHA-256:\n%s\n' "$file" "$out"
        return 1
    fi
    if ! grep -q "^Timestamp Server Signature verification: ok" <<<"$out"; then
        printf '%s carries no verified time stamp:\n%s\n' "$file" "$out"
        return 1
    fi
}
