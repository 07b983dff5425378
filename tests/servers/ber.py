"""BER element encoding shared by the test servers that speak LDAP."""


def tlv(tag, content):
    """One element: the tag byte, the definite length, the content."""
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + content
