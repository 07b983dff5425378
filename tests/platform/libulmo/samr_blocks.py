#!/usr/bin/python3
"""The password blocks of the SAMR password changes, computed by impacket
(Debian's python3-impacket) as its own SAMR client computes them. Reads the
old password and then the new one, a line each, from stdin.

  samr_blocks.py unicode2
      prints NewPasswordEncryptedWithOldNt (516 bytes) and
      OldNtOwfPasswordEncryptedWithNewNt (16), in hex, a line each
  samr_blocks.py change
      prints OldNtEncryptedWithNewNt and NewNtEncryptedWithOldNt (16 bytes
      each), in hex, a line each
"""
import os
import sys

from Cryptodome.Cipher import ARC4
from impacket import crypto, ntlm
from impacket.dcerpc.v5.samr import SAMPR_USER_PASSWORD


def main():
    old, new = sys.stdin.read().split("\n")[:2]
    old_nt, new_nt = ntlm.compute_nthash(old), ntlm.compute_nthash(new)
    if sys.argv[1] == "unicode2":
        units = new.encode("utf-16le")
        clear = SAMPR_USER_PASSWORD()
        clear["Buffer"] = os.urandom(512 - len(units)) + units
        clear["Length"] = len(units)
        print(ARC4.new(old_nt).encrypt(clear.getData()).hex())
        print(crypto.SamEncryptNTLMHash(old_nt, new_nt).hex())
    elif sys.argv[1] == "change":
        print(crypto.SamEncryptNTLMHash(old_nt, new_nt).hex())
        print(crypto.SamEncryptNTLMHash(new_nt, old_nt).hex())
    else:
        sys.exit("usage: samr_blocks.py unicode2|change")


main()
