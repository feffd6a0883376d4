"""Encodes and decodes voice frames with Python's audioop IMA ADPCM, laid
out as the program's 163-byte voice packet, as an independent check.

stdin: lines "index s0 s1 ... s319"; stdout: for each line the packet as hex,
the index after the frame, and the 320 samples decoded from our packet.
audioop puts the earlier sample in the high nibble (ours: low) and drops the
last code of an odd count, so the 319 coded samples are padded by one."""
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import audioop  # noqa: E402


def swap(data):
    return bytes(((b & 0x0F) << 4) | (b >> 4) for b in data)


for line in sys.stdin:
    fields = [int(v) for v in line.split()]
    if not fields:
        continue
    index, samples = fields[0], fields[1:]
    first = samples[0]
    rest = b"".join(v.to_bytes(2, "little", signed=True) for v in samples[1:])
    codes, _ = audioop.lin2adpcm(rest + b"\x00\x00", 2, (first, index))
    _, (_, index_after) = audioop.lin2adpcm(rest, 2, (first, index))
    body = bytearray(swap(codes))
    body[-1] &= 0x0F  # the padding sample's code is not ours
    packet = first.to_bytes(2, "little", signed=True) + bytes([index]) + bytes(body)
    decoded, _ = audioop.adpcm2lin(swap(bytes(body)), 2, (first, index))
    out = [first] + [int.from_bytes(decoded[i:i + 2], "little", signed=True) for i in range(0, 319 * 2, 2)]
    print(packet.hex(), index_after, " ".join(str(v) for v in out))
