#!/bin/bash
# Postfix on 127.0.0.1:B+25 (STARTTLS) and :B+465 (implicit TLS); AUTH via Dovecot; test@localhost -> DIR/mail/test/
set -eu
T=$(cd "$1" && pwd); B=${PORT_BASE:-31000}; C="$T/postfix"
chmod 0755 "$T"
busy() { (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; }
for p in $((B+25)) $((B+465)); do busy $p && { echo "port $p already in use" >&2; exit 1; }; done
mkdir -p "$C" "$T/pfqueue" "$T/pfdata" "$T/mail/test"
chown postfix "$T/pfdata"; chown -R mail:mail "$T/mail"
cp /etc/postfix/master.cf "$C/master.cf"
cat > "$C/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $T/pfqueue
data_directory = $T/pfdata
maillog_file = $T/postfix.log
maillog_file_prefixes = /var, /dev/stdout, $T
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = localhost
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_transport = error:local delivery disabled
virtual_mailbox_domains = localhost
virtual_mailbox_base = $T/mail
virtual_mailbox_maps = texthash:$C/vmailbox
virtual_uid_maps = static:$(id -u mail)
virtual_gid_maps = static:$(id -g mail)
virtual_minimum_uid = $(id -u mail)
virtual_mailbox_limit = 0
message_size_limit = 52428800
smtpd_tls_cert_file = $T/cert.pem
smtpd_tls_key_file = $T/key.pem
smtpd_tls_security_level = may
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $T/run/auth-client-smtp
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_banner = localhost ESMTP test
queue_run_delay = 10s
minimal_backoff_time = 10s
maximal_backoff_time = 20s
CONF
echo "test@localhost test/" > "$C/vmailbox"      # trailing slash = Maildir
postconf -c "$C" -M# smtp/inet
postconf -c "$C" -Me "127.0.0.1:$((B+25))/inet = 127.0.0.1:$((B+25)) inet n - n - - smtpd"
postconf -c "$C" -Me "127.0.0.1:$((B+465))/inet = 127.0.0.1:$((B+465)) inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt"
postconf -c "$C" -F -e '*/*/chroot = n'
postfix -c "$C" start-fg >"$T/postfix-fg.log" 2>&1 &
pid=$!; echo $pid > "$T/postfix.pid"
for i in $(seq 200); do
  kill -0 $pid 2>/dev/null || { echo "postfix exited" >&2; cat "$T/postfix-fg.log" "$T/postfix.log" >&2; exit 1; }
  busy $((B+25)) && busy $((B+465)) && exit 0
  sleep 0.05
done
echo "postfix not ready" >&2; exit 1
