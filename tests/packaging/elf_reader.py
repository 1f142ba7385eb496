"""What an ELF shared object asks of the dynamic loader and what it offers to others: the
libraries it names as DT_NEEDED and the symbols it exports. 64-bit little-endian files only,
as the build makes them here."""

import pathlib
import struct

SHT_DYNAMIC, SHT_DYNSYM = 6, 11
DT_NULL, DT_NEEDED = 0, 1
EXPORTED_BINDINGS = {1, 2, 10}  # STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE
EXPORTED_VISIBILITIES = {0, 3}  # STV_DEFAULT, STV_PROTECTED


class SharedObject:
    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.data = self.path.read_bytes()
        if self.data[:4] != b"\x7fELF" or self.data[4:6] != b"\x02\x01":
            raise ValueError(f"{self.path}: not a 64-bit little-endian ELF file")
        (table,) = struct.unpack_from("<Q", self.data, 0x28)
        entry_size, count = struct.unpack_from("<HH", self.data, 0x3A)
        # (type, offset, size, link) of each section header
        self.sections = [
            (fields[1], fields[4], fields[5], fields[6])
            for fields in (struct.unpack_from("<IIQQQQIIQQ", self.data, table + i * entry_size) for i in range(count))
        ]

    def _string(self, section, offset):
        start = self.sections[section][1] + offset
        return self.data[start : self.data.index(b"\0", start)].decode()

    def _entries(self, kind, layout):
        size = struct.calcsize(layout)
        for section_type, offset, length, link in self.sections:
            if section_type == kind:
                for at in range(offset, offset + length, size):
                    yield link, struct.unpack_from(layout, self.data, at)

    def needed(self):
        names = []
        for strings, (tag, value) in self._entries(SHT_DYNAMIC, "<qQ"):
            if tag == DT_NULL:
                break
            if tag == DT_NEEDED:
                names.append(self._string(strings, value))
        return names

    def exported(self):
        return {
            self._string(strings, name)
            for strings, (name, info, other, section, _value, _size) in self._entries(SHT_DYNSYM, "<IBBHQQ")
            if section != 0 and info >> 4 in EXPORTED_BINDINGS and other & 3 in EXPORTED_VISIBILITIES
        }
