#!/bin/sh
# run-isolated.sh PROGRAM [ARG...]
# Runs an HTTPS test program with a throwaway PKI of its own and, as root, inside private
# network and mount namespaces: only loopback exists there, so no request leaves the
# machine and a name fails to resolve at once; and /etc/ssl/certs is replaced by a folder
# that trusts the test CA, which the client must not consult.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kaldo-http-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

sh "$here/../../fixtures/make-pki.sh" "$work/pki" kaldo.test
export KALDO_TEST_PKI="$work/pki"
# A client that read these would trust the CA that the tests call untrusted.
export SSL_CERT_FILE="$work/pki/untrusted-ca.pem"
export SSL_CERT_DIR="$work/pki/untrusted-store"
export CURL_CA_BUNDLE="$work/pki/untrusted-ca.pem"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

status=0
if [ "$(id -u)" -eq 0 ] && unshare --net --mount --propagation private true 2>/dev/null; then
    unshare --net --mount --propagation private sh -c '
        set -e
        ip link set lo up
        mount --bind "$KALDO_TEST_PKI/system-store" /etc/ssl/certs
        KALDO_TEST_ISOLATED=1 KALDO_TEST_SYSTEM_STORE=1 exec "$@"' sh "$@" || status=$?
else
    "$@" || status=$?
fi
exit "$status"
