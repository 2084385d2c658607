# The three servers of the test bed, on 127.0.0.1, all over the one folder $TB/export: Samba
# with a case-sensitive and a case-insensitive share, an sshd with internal SFTP, and
# nfs-ganesha serving NFSv4 through its VFS back end. Each listens on a port picked free at its
# start (record.sh, start_server) and keeps its state under $TB, so that beds run side by side.
SMB_PORT=''
SSH_PORT=''
NFS_PORT=''
SMB_PASSWORD=tandrel-bed

samba_up() {
    local d=$TB/samba
    mkdir -p "$d"/{private,lock,state,cache,pid,ncalrpc,usershares,winbindd,bind-dns,ntp_signd}
    start_server smbd SMB_PORT 15 samba_start
}
samba_start() {
    local d=$TB/samba
    # Client caching is off so that a process on the server's own folder sees the clients'
    # byte-range locks; with leases the kernel client keeps them to itself.
    cat > "$d/smb.conf" <<CONF
[global]
    interfaces = 127.0.0.1
    bind interfaces only = yes
    smb ports = $SMB_PORT
    disable netbios = yes
    server role = standalone server
    server min protocol = SMB2_10
    private dir = $d/private
    lock directory = $d/lock
    state directory = $d/state
    cache directory = $d/cache
    pid directory = $d/pid
    ncalrpc dir = $d/ncalrpc
    # The paths that smbd and its on-demand RPC helpers would otherwise share with every other
    # Samba of the machine.
    usershare path = $d/usershares
    usershare max shares = 0
    winbindd socket directory = $d/winbindd
    binddns dir = $d/bind-dns
    ntp signd socket directory = $d/ntp_signd
    smb passwd file = $d/private/smbpasswd
    multicast dns register = no
    log file = $d/smbd.log
    passdb backend = tdbsam:$d/private/passdb.tdb
    load printers = no
    printcap name = /dev/null
    disable spoolss = yes
    oplocks = no
    level2 oplocks = no
    kernel oplocks = no
    smb2 leases = no
    posix locking = yes
[share]
    path = $TB/export
    read only = no
    case sensitive = yes
    preserve case = yes
    short preserve case = yes
[nocase]
    path = $TB/export
    read only = no
    case sensitive = no
    preserve case = yes
    short preserve case = yes
CONF
    printf '%s\n%s\n' "$SMB_PASSWORD" "$SMB_PASSWORD" |
        smbpasswd -c "$d/smb.conf" -s -a root > "$d/smbpasswd.log" 2>&1
    # smbd signals its whole process group when it stops, so it gets one of its own.
    setsid smbd -F --no-process-group -s "$d/smb.conf" < /dev/null > "$d/smbd.out" 2>&1 &
    record_pid smbd $! smbd
}

sshd_up() {
    local d=$TB/ssh
    mkdir -p "$d"
    ssh-keygen -q -t ed25519 -N '' -f "$d/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$d/client_key"
    cp "$d/client_key.pub" "$d/authorized_keys"
    start_server sshd SSH_PORT 15 sshd_start
}
sshd_start() {
    local d=$TB/ssh
    cat > "$d/sshd_config" <<CONF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $d/host_key
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PrintMotd no
PrintLastLog no
UseDNS no
Subsystem sftp internal-sftp
CONF
    # sshd insists on its privilege-separation folder /run/sshd, a path fixed when it was built:
    # it gets a /run of its own in a mount namespace of its own, so that no bed makes or shares
    # the machine's. unshare and sh exec, so the PID is sshd's.
    unshare -m --propagation private sh -c \
        'mount -t tmpfs -o mode=0755,size=1m tandrel-sshd-run /run && mkdir /run/sshd &&
         exec /usr/sbin/sshd -D -f "$0" -E "$1"' "$d/sshd_config" "$d/sshd.log" \
        < /dev/null > "$d/sshd.out" 2>&1 &
    record_pid sshd $! sshd "/usr/sbin/sshd -D -f $d/sshd_config -E $d/sshd.log"
}

ganesha_up() {
    local d=$TB/ganesha
    mkdir -p "$d/recovery" "$d/krb5"
    start_server ganesha NFS_PORT 20 ganesha_start
}
ganesha_start() {
    local d=$TB/ganesha bus_name
    # A D-Bus name of the bed's own, should a system bus be about: two ganeshas under one name
    # would take each other's.
    bus_name=tandrel_$(basename "$TB" | tr -c 'A-Za-z0-9\n' '_')
    # No grace period, or locks are refused for the first 90 s; a short lease, so that a
    # killed client's lock ends soon.
    cat > "$d/ganesha.conf" <<CONF
NFS_CORE_PARAM {
    NFS_Protocols = 4;
    NFS_Port = $NFS_PORT;
    Bind_addr = 127.0.0.1;
    Enable_NLM = false;
    Enable_RQUOTA = false;
    Enable_UDP = false;
    Dbus_Name_Prefix = "$bus_name";
}
NFS_KRB5 {
    Active_krb5 = false;
    CCacheDir = "$d/krb5";
}
NFSv4 {
    Graceless = true;
    Lease_Lifetime = 10;
    RecoveryBackend = fs;
    RecoveryRoot = $d/recovery;
}
EXPORT {
    Export_Id = 1;
    Path = $TB/export;
    Pseudo = /export;
    Access_Type = RW;
    Squash = No_Root_Squash;
    Protocols = 4;
    SecType = sys;
    FSAL { Name = VFS; }
}
LOG { Default_Log_Level = WARN; }
CONF
    # It would register its programs with the machine's rpcbind (through /run/rpcbind.sock) and
    # its name on the system bus, and keep files in /var/run/ganesha: a /run of its own, in a
    # mount namespace of its own, gives it none of them, and its bus address goes nowhere.
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/no-bus unshare -m --propagation private sh -c \
        'mount -t tmpfs -o mode=0755,size=1m tandrel-ganesha-run /run && exec ganesha.nfsd "$@"' \
        ganesha.nfsd -F -f "$d/ganesha.conf" -L "$d/ganesha.log" -p "$d/ganesha.pid" \
        < /dev/null > "$d/ganesha.out" 2>&1 &
    record_pid ganesha $! ganesha.nfsd
}
