# The three servers of the test bed, on 127.0.0.1, all over the one folder $TB/export: Samba
# with a case-sensitive and a case-insensitive share, an sshd with internal SFTP, and
# nfs-ganesha serving NFSv4 through its VFS back end.
SMB_PORT=4445
SSH_PORT=2222
NFS_PORT=20490
SMB_PASSWORD=tandrel-bed

samba_up() {
    local d=$TB/samba
    mkdir -p "$d"/{private,lock,state,cache,pid,ncalrpc}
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
    record_pid smbd $!
    wait_for "smbd" 15 port_open $SMB_PORT
}

sshd_up() {
    local d=$TB/ssh
    mkdir -p "$d" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$d/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$d/client_key"
    cp "$d/client_key.pub" "$d/authorized_keys"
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
Subsystem sftp internal-sftp
CONF
    /usr/sbin/sshd -D -f "$d/sshd_config" -E "$d/sshd.log" < /dev/null &
    record_pid sshd $!
    wait_for "sshd" 15 port_open $SSH_PORT
}

ganesha_up() {
    local d=$TB/ganesha
    mkdir -p "$d/recovery"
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
    ganesha.nfsd -F -f "$d/ganesha.conf" -L "$d/ganesha.log" -p "$d/ganesha.pid" \
        < /dev/null > "$d/ganesha.out" 2>&1 &
    record_pid ganesha $!
    wait_for "nfs-ganesha" 20 port_open $NFS_PORT
}
