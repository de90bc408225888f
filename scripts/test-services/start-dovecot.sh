#!/bin/bash
# Dovecot on 127.0.0.1: IMAP B+143, IMAPS B+993, POP3 B+110, POP3S B+995 (B=${PORT_BASE:-31000}); user test/secret;
# Maildir DIR/mail/test; self-signed DIR/cert.pem; SASL socket DIR/run/auth-client-smtp for Postfix.
set -eu
T=$(cd "$1" && pwd); B=${PORT_BASE:-31000}
chmod 0755 "$T"   # mktemp -d makes 0700; dovecot/postfix users must traverse it
busy() { (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; }
for p in $((B+143)) $((B+993)) $((B+110)) $((B+995)); do busy $p && { echo "port $p already in use" >&2; exit 1; }; done
mkdir -p "$T/run" "$T/state" "$T/mail/test/cur" "$T/mail/test/new" "$T/mail/test/tmp"
[ -f "$T/cert.pem" ] || openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
   -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$T/key.pem" -out "$T/cert.pem" 2>/dev/null
MU=$(id -u mail); MG=$(id -g mail)        # Dovecot refuses uid 0 for mail users
echo "test:{PLAIN}secret:$MU:$MG::$T/home/test::" > "$T/users"
chown -R mail:mail "$T/mail"
cat > "$T/dovecot.conf" <<CONF
base_dir = $T/run
state_dir = $T/state
instance_name = dovecot-test
listen = 127.0.0.1
protocols = imap pop3
log_path = $T/dovecot.log
ssl = yes
ssl_cert = <$T/cert.pem
ssl_key = <$T/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
first_valid_uid = $MU
mail_location = maildir:$T/mail/%u
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $T/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $T/users
}
service imap-login {
  inet_listener imap {
    port = $((B+143))
  }
  inet_listener imaps {
    port = $((B+993))
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = $((B+110))
  }
  inet_listener pop3s {
    port = $((B+995))
    ssl = yes
  }
}
# no auth penalty: otherwise one failed login delays later logins from 127.0.0.1 by 2..15 s
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  unix_listener auth-client-smtp {
    mode = 0666
  }
}
CONF
dovecot -F -c "$T/dovecot.conf" >>"$T/dovecot.log" 2>&1 &
pid=$!; echo $pid > "$T/dovecot.pid"
for i in $(seq 200); do
  kill -0 $pid 2>/dev/null || { echo "dovecot exited" >&2; cat "$T/dovecot.log" >&2; exit 1; }
  busy $((B+993)) && busy $((B+995)) && exit 0
  sleep 0.05
done
echo "dovecot not ready" >&2; exit 1
