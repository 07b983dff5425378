#!/usr/bin/python3
"""An independent NTLM peer for the NTLM tests, built on impacket's NTLM
code (Debian's python3-impacket): a server side for the client tests, a
client for the server-side tests.

  ntlm_peer.py challenge [--no-timestamp]
      prints the hex of a CHALLENGE message (NTLMv2 target information of
      domain EXAMPLE, server DC1; a time stamp unless told otherwise)
  ntlm_peer.py verify NEGOTIATE CHALLENGE AUTHENTICATE USER DOMAIN
      reads the password from stdin; checks the AUTHENTICATE message's
      NTLMv2 response, the MIC and the key exchange; prints the exported
      session key in hex, or a reason and exits 1
  ntlm_peer.py challenge1 [--no-ess]
      prints the hex of an NTLMv1 CHALLENGE message (no target information;
      extended session security unless told otherwise)
  ntlm_peer.py verify1 CHALLENGE AUTHENTICATE USER DOMAIN [--lm]
      reads the password from stdin; checks the AUTHENTICATE message's
      NTLMv1 responses (with --lm the LM response is the LM hash's, else a
      copy of the NT response, unless extended session security) and key
      exchange; prints the exported session key in hex, or a reason and
      exits 1
  ntlm_peer.py negotiate
      prints the hex of impacket's NEGOTIATE message (workstation WS1)
  ntlm_peer.py authenticate NEGOTIATE CHALLENGE USER DOMAIN
      reads the password from stdin; prints the hex of impacket's
      AUTHENTICATE message and, on a second line, its exported session key
"""
import hmac
import os
import struct
import sys

from Cryptodome.Cipher import ARC4
from impacket import ntlm


def av_pairs(block):
    pairs, at = [], 0
    while True:
        av_id, length = struct.unpack_from('<HH', block, at)
        at += 4
        if av_id == ntlm.NTLMSSP_AV_EOL:
            return pairs
        pairs.append((av_id, block[at:at + length]))
        at += length


def challenge(with_timestamp):
    info = ntlm.AV_PAIRS()
    info[ntlm.NTLMSSP_AV_DOMAINNAME] = 'EXAMPLE'.encode('utf-16le')
    info[ntlm.NTLMSSP_AV_HOSTNAME] = 'DC1'.encode('utf-16le')
    info[ntlm.NTLMSSP_AV_DNS_DOMAINNAME] = 'example.test'.encode('utf-16le')
    info[ntlm.NTLMSSP_AV_DNS_HOSTNAME] = 'dc1.example.test'.encode('utf-16le')
    if with_timestamp:
        info[ntlm.NTLMSSP_AV_TIME] = struct.pack('<Q', 133000000000000000)
    msg = ntlm.NTLMAuthChallenge()
    msg['flags'] = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_REQUEST_TARGET |
                    ntlm.NTLMSSP_NEGOTIATE_SIGN | ntlm.NTLMSSP_NEGOTIATE_NTLM |
                    ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN | ntlm.NTLMSSP_TARGET_TYPE_DOMAIN |
                    ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY |
                    ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO | ntlm.NTLMSSP_NEGOTIATE_128 |
                    ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH | ntlm.NTLMSSP_NEGOTIATE_56)
    print_challenge(msg, info.getData())


def print_challenge(msg, info):
    msg['domain_name'] = 'EXAMPLE'.encode('utf-16le')
    msg['challenge'] = os.urandom(8)
    msg['TargetInfoFields'] = info
    msg['TargetInfoFields_len'] = len(info)
    msg['TargetInfoFields_max_len'] = len(info)
    # The header ends at 48 bytes without a version.
    msg['domain_offset'] = 48
    msg['TargetInfoFields_offset'] = 48 + len(msg['domain_name'])
    msg['Version'] = b''
    print(msg.getData().hex())


def challenge1(ess):
    msg = ntlm.NTLMAuthChallenge()
    flags = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_REQUEST_TARGET |
             ntlm.NTLMSSP_NEGOTIATE_SIGN | ntlm.NTLMSSP_NEGOTIATE_LM_KEY |
             ntlm.NTLMSSP_NEGOTIATE_NTLM | ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
             ntlm.NTLMSSP_TARGET_TYPE_DOMAIN | ntlm.NTLMSSP_NEGOTIATE_128 |
             ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH | ntlm.NTLMSSP_NEGOTIATE_56)
    if ess:
        flags |= ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
    msg['flags'] = flags
    print_challenge(msg, b'')


def verify1(chal, auth, user, domain, password, with_lm):
    from Cryptodome.Hash import MD4
    import hashlib
    server = ntlm.NTLMAuthChallenge()
    server.fromString(chal)
    sc = server['challenge']
    msg = ntlm.NTLMAuthChallengeResponse()
    msg.fromString(auth)
    if msg['user_name'].decode('utf-16le') != user:
        fail('user %r' % msg['user_name'])
    if msg['domain_name'].decode('utf-16le') != domain:
        fail('domain %r' % msg['domain_name'])
    nt, lm = msg['ntlm'], msg['lanman']
    if len(nt) != 24 or len(lm) != 24:
        fail('response lengths %d and %d' % (len(nt), len(lm)))
    nthash, lmhash = ntlm.compute_nthash(password), ntlm.compute_lmhash(password)
    flags = msg['flags']
    if flags & ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY:
        if lm[8:] != b'\0' * 16:
            fail('LM response is not the client challenge')
        expected = ntlm.get_ntlmv1_response(nthash, hashlib.md5(sc + lm[:8]).digest()[:8])
        if nt != expected:
            fail('NT response does not match')
    else:
        if nt != ntlm.get_ntlmv1_response(nthash, sc):
            fail('NT response does not match')
        if lm != (ntlm.get_ntlmv1_response(lmhash, sc) if with_lm else nt):
            fail('LM response does not match')
    base = MD4.new(nthash).digest()
    if flags & ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY:
        exchange = ntlm.hmac_md5(base, sc + lm[:8])
    elif flags & ntlm.NTLMSSP_NEGOTIATE_LM_KEY:
        des = getattr(ntlm, '__DES_block')
        exchange = des(lmhash[:7], lm[:8]) + des(lmhash[7:8] + b'\xBD' * 6, lm[:8])
    else:
        exchange = base
    if flags & ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH:
        length, _, offset = struct.unpack_from('<HHL', auth, 52)
        if length != 16:
            fail('no encrypted session key')
        exported = ARC4.new(exchange).decrypt(auth[offset:offset + length])
    else:
        exported = exchange
    print(exported.hex())


def fail(reason):
    print(reason)
    sys.exit(1)


def verify(negotiate, chal, auth, user, domain, password):
    server = ntlm.NTLMAuthChallenge()
    server.fromString(chal)
    msg = ntlm.NTLMAuthChallengeResponse()
    msg.fromString(auth)
    if msg['user_name'].decode('utf-16le') != user:
        fail('user %r' % msg['user_name'])
    if msg['domain_name'].decode('utf-16le') != domain:
        fail('domain %r' % msg['domain_name'])
    response = msg['ntlm']
    if len(response) < 48:
        fail('no NTLMv2 response')
    proof, blob = response[:16], response[16:]
    key = ntlm.NTOWFv2(user, password, domain)
    if not hmac.compare_digest(ntlm.hmac_md5(key, server['challenge'] + blob), proof):
        fail('NTProofStr does not match')
    pairs = av_pairs(blob[28:])
    sent = av_pairs(server['TargetInfoFields'])
    for av_id, value in sent:
        if av_id != ntlm.NTLMSSP_AV_FLAGS and (av_id, value) not in pairs:
            fail('target information %d not passed on' % av_id)
    flags = [struct.unpack('<L', v)[0] for i, v in pairs if i == ntlm.NTLMSSP_AV_FLAGS]
    if not flags or not flags[0] & 2:
        fail('no MIC flag')
    stamp = [v for i, v in sent if i == ntlm.NTLMSSP_AV_TIME]
    if stamp and blob[8:16] != stamp[0]:
        fail('time stamp not the server\'s')
    if stamp and msg['lanman'] != b'\0' * 24:
        fail('LM response not zero')
    base = ntlm.hmac_md5(key, proof)
    if msg['flags'] & ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH:
        # impacket's parser takes this field by position, not by its offset.
        length, _, offset = struct.unpack_from('<HHL', auth, 52)
        if length != 16:
            fail('no encrypted session key')
        exported = ARC4.new(base).decrypt(auth[offset:offset + length])
    else:
        exported = base
    mic = auth[72:88]
    zeroed = auth[:72] + b'\0' * 16 + auth[88:]
    if not hmac.compare_digest(ntlm.hmac_md5(exported, negotiate + chal + zeroed), mic):
        fail('MIC does not match')
    print(exported.hex())


def main():
    if sys.argv[1] == 'challenge':
        challenge('--no-timestamp' not in sys.argv)
    elif sys.argv[1] == 'challenge1':
        challenge1('--no-ess' not in sys.argv)
    elif sys.argv[1] == 'verify1':
        chal, auth = (bytes.fromhex(a) for a in sys.argv[2:4])
        verify1(chal, auth, sys.argv[4], sys.argv[5], sys.stdin.read(), '--lm' in sys.argv)
    elif sys.argv[1] == 'negotiate':
        print(ntlm.getNTLMSSPType1('WS1', 'EXAMPLE').getData().hex())
    elif sys.argv[1] == 'authenticate':
        negotiate = ntlm.NTLMAuthNegotiate()
        negotiate.fromString(bytes.fromhex(sys.argv[2]))
        auth, key = ntlm.getNTLMSSPType3(negotiate, bytes.fromhex(sys.argv[3]), sys.argv[4],
                                         sys.stdin.read(), sys.argv[5])
        print(auth.getData().hex())
        print(key.hex())
    else:
        neg, chal, auth = (bytes.fromhex(a) for a in sys.argv[2:5])
        verify(neg, chal, auth, sys.argv[5], sys.argv[6], sys.stdin.read())


if __name__ == '__main__':
    main()
