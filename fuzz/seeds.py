#!/usr/bin/python3
"""Writes the seed inputs of every fuzz target into corpus/<target>/, made
from the texts the unit and simulator tests use. Run it again after changing
an input layout; inputs that once found a fault are kept beside the seeds
(corpus/<target>/crash-*) and are never removed."""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))

VERSION = ('majorversion="7"\nminorversion="1"\nbuildphase="0"\nbuildnumber="42962"\n'
           'productversion="7.1"\nunique="vesk_x86_sim"\nextractsize="1000"\n'
           'packageextractsize="0"\nindexdbextractsize="0"\nveskhdpackimgextractsize="0"\n')
SYS_VERSION = 'majorversion="7"\nminorversion="1"\nbuildphase="0"\nbuildnumber="42000"\nproductversion="7.1"\n'
VESKINFO = 'unique="vesk_x86_sim"\nos_name="VOS"\nsupport_dual_head="no"\n'
KV = ('a=1\n#b=2\n;c=3\nd = "4" \r\ne\n=f\ng=h=i\na=5\n\n  j  =  \n #k=6\nz=\xff\n'
      '[section one]\nhost0=" node a "\nhost1="nodeB"\n[ two ]  \nbare\n')
HA_STATUS = "nodeA: ONLINE\nnodeB: OFFLINE UNCLEAN\nnodeC: xxONLINEyy,STANDBYPENDING\n"
HA_CONF = 'host0=nodeA\nhost1 = "nodeB"\nha_if3=eth3\ncorosync_key=secret\nhost0=" node a "\n'
SFDISK = ["/dev/sda1          2048   4982527   4980480 fd Linux raid autodetect\n",
          "/dev/sda3       9437184 976568351 967131168 fd Linux raid autodetect\n",
          " 1 2 3 83 \n", "/dev/sda5 1 2 3 ff"]
MOUNTS = ("/dev/md0 / ext4 rw,relatime 0 0\n/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
          "/dev/sdq1 /volumeUSB1/usbshare1-1/a\\040b vfat ro 0 0\nnone /proc proc rw 0 0\n"
          "/dev/vg1/volume_2 /volume2 btrfs ro,corrupt 0 0\naufs / aufs rw 0 0\n")
VOLTAB = ("/dev/vg1/volume_1 /volume1 normal none loc-internal cnr-internal\n"
          "/dev/md3 /volumeX1 crashed building loc-eunit cnr-eunit\n"
          "/dev/sdq1 /volumeUSB1/usbshare1-1 normal none loc-usb cnr-other\n"
          "/dev/x /volumeSATA1 normal none loc-moon cnr-cross\n")
SERVICE_DEF = ('{"service_name": "a", "user_controllable": "yes", "auto_start": "yes", '
               '"init_job_map": {"upstart": ["u"], "sysv": ["s"]}, '
               '"required_resource": {"volume": ["v"], "share": ["s"]}, "required_veskservice": ["r"]}')
SERVICE_OVR = '{"auto_start": "no", "required_resource": {"volume": ["w"]}}'
SERVICE_RUN = '{"custom": ["c"], "pause": "yes"}'
CPUINFO = ("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2400.000\n"
           "bogomips\t: 4800.00\nflags\t\t: fpu vme\n\n")


def b(s):
    return s.encode("latin-1") if isinstance(s, str) else s


def seeds():
    nul = b"\0"
    yield "file_key_value_fuzz", [
        b"\x01host0\n node a \n" + b(KV), b"\x00a\nnew value\n" + b(KV), b"\x01j\n\n" + b(KV),
        b"\x00missing\nx\n" + b(KV).rstrip(b"\n"), b'\x01"q"\n"x"\n' + b('"q"=1\nq=2\n')]
    yield "cksum_list_fuzz", [
        b"\x00" + b"1234567890 13 zImage 17 300\n", b"\x04# Veskcksum 1025 10 20\n",
        b"\x08" + b"0 0 pipe +0 1824\r\n",
        b"\x01\x02zImage/" + b"z" * 1000 + b"kernel/rd.gz/ramdisk bytes/",
        b"\x02\x01empty//# Veskcksum 0 0 0\n", b"\x03\x00x/abc/" + b"1 2 ../outside 3 4\n"]
    yield "version_fuzz", [
        b"\x00" + b(SYS_VERSION) + nul + b(VESKINFO) + nul + b(VERSION),
        b"\x03" + b(SYS_VERSION.replace("42000", "5000")) + nul + b(VESKINFO) + nul + b(VERSION),
        b"\x01" + b(SYS_VERSION) + nul + nul + b(VERSION.replace("7", "1"))]
    yield "sfdisk_fuzz", [b(s) for s in SFDISK]
    yield "mounts_fuzz", [b"\x01/volumeUSB1/a\\040b\\134\\999\\0\n/dev/md2 /volume1 ext4 rw 0 0\n" + b(MOUNTS),
                          b"\x82x\\011y\nnone\n" + b(MOUNTS)]
    yield "volume_fuzz", [b"\x80/volume1/a/b\0" + b(VOLTAB), b"\x00/volumeUSB1/usbshare1-1/x\0" + b(VOLTAB),
                          b"\x01/volume1.snap_2/x\0" + b(VOLTAB), b"\x02/volumeGluster3\0"]
    yield "ha_fuzz", [b"\x07\x00nodeA\n" + b(HA_STATUS) + b(HA_CONF), b"\x1e\x03nodeB\n" + b(HA_CONF),
                      b"\x0c\x00x\n" + b(HA_CONF), b"\x08\x00nodeB\n" + b(HA_CONF)]
    yield "servicecfg_fuzz", [b"\x00" + b(SERVICE_DEF) + nul + b(SERVICE_OVR) + nul + b(SERVICE_RUN),
                              b"\x06" + b(SERVICE_DEF) + nul + nul,
                              b"\x10" + b(SERVICE_DEF) + nul + b("[1, 2]") + nul + b("not json")]
    yield "string_ops_fuzz", [b" ,\n a, b ,,c ", b"=\nkey = \" value \"", b"\n'quoted' $(x) `y`;",
                              b"\n/volume1/up d@te", b":\n\t\"\"\t"]
    yield "unicode_case_fuzz", [b"\x03stra\xc3\x9fe\0STRASSE", b"\x01Alpha\0alpha", b"\x00\xff\0a",
                                b"\x02\xc3(\0\xc3("]
    yield "precheck_text_fuzz", [b"\x40Please update %s first.\nPackage A\n2.3.1-1234",
                                 b"\x05%d %n %s %s\nv\n3.0", b"\xff%s\n\n-5.1"]
    yield "kpti_answer_fuzz", [b'{"success": true, "data": {"enable_spectre_meltdown_mitigation": true}}',
                               b'{"success": 1, "data": {"enable_spectre_meltdown_mitigation": "true"}}',
                               b"R" + b"x" * 40, b"[1,2]"]
    yield "hook_table_fuzz", [b"\x01\x00\x00\xa4\x10\x04\x15\x16\x17buildnumber=\"42000\"\n",
                              b"\x00\x00\x00\x00\x05\x03\x1c\x00\x0dbuildnumber=7\n"]
    yield "pki_vault_fuzz", [b"\x00\x08" + b"2\n" + b"0011320a0b01\n0011320a0b02\n",
                             b"\x01\x08" + b(CPUINFO), b"\x02\x18" + bytes(range(56)) + b"vault content",
                             b"\x12\x08" + bytes(56) + bytes(512)]
    ops = bytes([0, 3, 1, 0, 2, 0x41, 0x61, 5, 2, 0, 4, 0xff, 0x61, 0x42, 6, 3, 4, 0x80, 0x81,
                 0x82, 0x83, 1, 0x87, 7, 10, 2, 1, 1, 3, 2, 2, 11, 2, 1, 1, 9, 40, 1, 9, 8, 5, 1])
    yield "list_hash_diff_fuzz", [b"\x00\x00" + ops, b"\x80\x40" + ops[::-1], b"\x01\x01" + ops * 3]


def main():
    for target, inputs in seeds():
        d = os.path.join(HERE, "corpus", target)
        os.makedirs(d, exist_ok=True)
        for data in inputs:
            name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
