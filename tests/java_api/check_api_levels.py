#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""check_api_levels.py CLASSES_DIR API_VERSIONS_XML MIN_API

Checks that every platform class, method, field and constructor the compiled
classes under CLASSES_DIR refer to exists on Android at MIN_API, by the
platform's own API database (api-versions.xml, as the SDK ships it for its
lint checks).

The references come from the class files' constant pools: every class
entry, every field, method and interface-method entry, and every class named
in a descriptor (of a referenced member, of a method type or call site, or of
the classes' own fields and methods). An array stands for its element type,
and an array's members are java/lang/Object's.

A member is listed in the database under the class that declares it, so a
lookup walks the class's superclasses and interfaces, taking the lowest level
at which any of them provides it; a walk through the scanned classes' own
superclasses goes on into the platform where they end. A constructor is
never inherited. A member passes when its level (and its owner's) is at most
MIN_API and it was not removed at or before MIN_API.

Prints one line per reference with its level, then a summary. Exits 0 when
all pass, 1 when any is refused, 77 when the database is absent (skipped), 2
on a usage error or an unreadable class file.
"""

import collections
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED = 77
NEVER = 1 << 30  # the removal level of what was never removed
WORST = (True, NEVER, 0)


class ClassFileError(Exception):
    pass


class ClassFile:
    """The parts of one class file the check needs."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self._data = f.read()
        self._pos = 0
        if self._u4() != 0xCAFEBABE:
            raise ClassFileError(f"{path}: not a class file")
        self._u2()  # minor version
        self.major = self._u2()
        self.pool = self._read_pool()
        self._u2()  # access flags
        self.name = self.class_name(self._u2())
        super_index = self._u2()
        self.super_name = self.class_name(super_index) if super_index else None
        self.interfaces = [self.class_name(self._u2()) for _ in range(self._u2())]
        self.fields = self._read_members()
        self.methods = self._read_members()
        # What the class declares, keyed as the database keys members.
        self.member_keys = {name for name, _ in self.fields}
        self.member_keys |= {name + descriptor for name, descriptor in self.methods}

    def _u1(self):
        self._pos += 1
        return self._data[self._pos - 1]

    def _u2(self):
        self._pos += 2
        return struct.unpack_from(">H", self._data, self._pos - 2)[0]

    def _u4(self):
        self._pos += 4
        return struct.unpack_from(">I", self._data, self._pos - 4)[0]

    def _read_pool(self):
        # Entries by index: (tag, value); value is text for Utf8, a tuple of
        # indexes for the entries that refer to others.
        count = self._u2()
        pool = [None] * count
        index = 1
        while index < count:
            tag = self._u1()
            if tag == 1:  # Utf8 (modified UTF-8; the names here are ASCII)
                length = self._u2()
                raw = self._data[self._pos:self._pos + length]
                self._pos += length
                pool[index] = (tag, raw.decode("utf-8", "replace"))
            elif tag in (7, 8, 16, 19, 20):  # Class, String, MethodType, Module, Package
                pool[index] = (tag, (self._u2(),))
            elif tag in (9, 10, 11, 12, 17, 18):  # refs, NameAndType, Dynamic, InvokeDynamic
                pool[index] = (tag, (self._u2(), self._u2()))
            elif tag == 15:  # MethodHandle: kind, reference
                pool[index] = (tag, (self._u1(), self._u2()))
            elif tag in (3, 4):  # Integer, Float
                self._pos += 4
            elif tag in (5, 6):  # Long, Double take two slots
                self._pos += 8
                index += 1
            else:
                raise ClassFileError(f"unknown constant-pool tag {tag}")
            index += 1
        return pool

    def _read_members(self):
        members = []
        for _ in range(self._u2()):
            self._u2()  # access flags
            name = self.utf8(self._u2())
            descriptor = self.utf8(self._u2())
            for _ in range(self._u2()):  # attributes
                self._u2()
                length = self._u4()
                self._pos += length
            members.append((name, descriptor))
        return members

    def utf8(self, index):
        return self.pool[index][1]

    def class_name(self, index):
        return self.utf8(self.pool[index][1][0])

    def entries(self, *tags):
        return [entry for entry in self.pool if entry is not None and entry[0] in tags]

    def name_and_type(self, index):
        name_index, type_index = self.pool[index][1]
        return self.utf8(name_index), self.utf8(type_index)


def descriptor_classes(descriptor):
    """The class names in a field or method descriptor."""
    names = []
    pos = descriptor.find("L")
    while pos >= 0:
        end = descriptor.index(";", pos)
        names.append(descriptor[pos + 1:end])
        pos = descriptor.find("L", end)
    return names


def element_class(name):
    """The class an array type stands for (None for a primitive array)."""
    if not name.startswith("["):
        return name
    element = name.lstrip("[")
    return element[1:-1] if element.startswith("L") else None


def level_of(element, default):
    return int(element.get("since", default))


def removed_of(element):
    value = element.get("removed")
    return int(value) if value else None


def earliest(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return min(a, b)


class ApiDatabase:
    def __init__(self, path):
        # class -> (since, removed, [(parent, since, removed)], {member: (since, removed)})
        self.classes = {}
        for _, element in ElementTree.iterparse(path):
            if element.tag != "class":
                continue
            since = level_of(element, 1)
            parents = []
            members = {}
            for child in element:
                if child.tag in ("extends", "implements"):
                    parents.append((child.get("name"), level_of(child, since), removed_of(child)))
                elif child.tag in ("method", "field"):
                    members[child.get("name")] = (level_of(child, since), removed_of(child))
            self.classes[element.get("name")] = (since, removed_of(element), parents, members)
            element.clear()

    def lookup_class(self, name):
        """(since, removed) of a class, or None when the database lacks it."""
        entry = self.classes.get(name)
        return None if entry is None else entry[:2]

    def lookup_member(self, owner, key, inherit, min_api):
        """The best way the member is had through `owner`: (since, removed,
        declaring class), preferring one that passes at min_api, then the
        lowest level, then the nearest class; None when no class in the
        hierarchy declares it."""
        best = None
        queue = collections.deque([(owner, 1, None)])  # (class, path's level, path's removal)
        reached = {}  # class -> rank of the best path to it so far
        while queue:
            name, path_since, path_removed = queue.popleft()
            path_rank = rank((path_since, path_removed, name), min_api)
            if name not in self.classes or reached.get(name, WORST) <= path_rank:
                continue  # a path as good reached it already
            reached[name] = path_rank
            since, removed, parents, members = self.classes[name]
            if key in members:
                member_since, member_removed = members[key]
                gone = earliest(earliest(path_removed, member_removed), removed)
                found = (max(path_since, member_since), gone, name)
                if best is None or rank(found, min_api) < rank(best, min_api):
                    best = found
            if inherit:
                for parent, edge_since, edge_removed in parents:
                    queue.append((parent, max(path_since, edge_since), earliest(path_removed, edge_removed)))
        return best


def passes(since, removed, min_api):
    return since <= min_api and (removed is None or removed > min_api)


def rank(found, min_api):
    """Orders ways of having a member, best first: passing, lowest level,
    then never removed (or removed latest)."""
    since, removed, _ = found
    return (not passes(since, removed, min_api), since, -(removed or NEVER))


class Checker:
    def __init__(self, classes, database, min_api):
        self.own = {c.name: c for c in classes}
        self.database = database
        self.min_api = min_api
        self.lines = []
        self.refused = 0
        self.counts = {}

    def report(self, kind, reference, since, removed, note=""):
        ok = since is not None and passes(since, removed, self.min_api)
        if since is None:
            text = "not in the database"
        else:
            text = f"API {since}"
            if removed is not None:
                text += f", removed at {removed}"
        verdict = "ok     " if ok else "REFUSED"
        self.lines.append(f"{verdict} {kind:<11} {reference}  {text}{note}")
        self.counts[kind] = self.counts.get(kind, 0) + 1
        if not ok:
            self.refused += 1

    def check_class(self, name, how):
        found = self.database.lookup_class(name)
        since, removed = found if found else (None, None)
        self.report("class", name, since, removed, how)

    def platform_owner(self, owner, key, inherit):
        """Walks the scanned classes' own hierarchy: None when one of them
        declares the member, else the platform classes to look it up in."""
        pending, seen, platform = [owner], set(), []
        while pending:
            name = pending.pop()
            if name in seen:
                continue
            seen.add(name)
            own = self.own.get(name)
            if own is None:
                platform.append(name)
                continue
            if key in own.member_keys:
                return None
            if inherit:
                pending.extend([own.super_name] if own.super_name else [])
                pending.extend(own.interfaces)
        return platform

    def check_member(self, kind, owner, name, descriptor):
        key = name if kind == "field" else name + descriptor
        if kind == "method" and name == "<init>":
            kind = "constructor"
        inherit = kind != "constructor"
        owners = self.platform_owner(owner, key, inherit)
        if owners is None:
            return  # one of the scanned classes declares it
        reference = f"{owner}.{key}"
        best = None
        for platform in owners:
            found = self.database.lookup_member(platform, key, inherit, self.min_api)
            if found is None:
                continue
            owner_level = self.database.lookup_class(platform)
            since, removed, declaring = found
            found = (max(since, owner_level[0]), earliest(removed, owner_level[1]), declaring)
            if best is None or rank(found, self.min_api) < rank(best, self.min_api):
                best = found
        if best is None:
            self.report(kind, reference, None, None)
            return
        since, removed, declaring = best
        note = "" if declaring == owner else f" (declared in {declaring})"
        self.report(kind, reference, since, removed, note)

    def run(self):
        class_refs = {}  # class -> where it was first seen
        member_refs = set()

        def saw_class(name, how):
            platform = element_class(name)
            if platform and platform not in self.own:
                class_refs.setdefault(platform, how)

        kinds = {9: "field", 10: "method", 11: "method"}
        for c in self.own.values():
            for _, (name_index,) in c.entries(7):
                saw_class(c.utf8(name_index), "")
            for tag, (class_index, nat_index) in c.entries(9, 10, 11):
                owner = element_class(c.class_name(class_index))
                name, descriptor = c.name_and_type(nat_index)
                member_refs.add((kinds[tag], owner or "java/lang/Object", name, descriptor))
                for named in descriptor_classes(descriptor):
                    saw_class(named, " (in a descriptor)")
            for _, (_, nat_index) in c.entries(17, 18):
                for named in descriptor_classes(c.name_and_type(nat_index)[1]):
                    saw_class(named, " (in a call site's descriptor)")
            for _, (descriptor_index,) in c.entries(16):
                for named in descriptor_classes(c.utf8(descriptor_index)):
                    saw_class(named, " (in a method type)")
            for _, descriptor in c.fields + c.methods:
                for named in descriptor_classes(descriptor):
                    saw_class(named, " (in a declaration)")
        for name in sorted(class_refs):
            self.check_class(name, class_refs[name])
        for kind, owner, name, descriptor in sorted(member_refs, key=lambda m: (m[1], m[2], m[3])):
            self.check_member(kind, owner, name, descriptor)


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    classes_dir, database_path, min_api = argv[1], argv[2], int(argv[3])
    if not os.path.isfile(database_path):
        print(f"skipped: no API database at {database_path} (it comes with ../shared)")
        return SKIPPED
    paths = sorted(os.path.join(root, name)
                   for root, _, names in os.walk(classes_dir)
                   for name in names if name.endswith(".class"))
    if not paths:
        print(f"no classes under {classes_dir}")
        return 2
    try:
        classes = [ClassFile(path) for path in paths]
    except (ClassFileError, IndexError, struct.error) as error:
        print(f"unreadable class file: {error}")
        return 2
    checker = Checker(classes, ApiDatabase(database_path), min_api)
    checker.run()
    for line in checker.lines:
        print(line)
    plural = {"class": "classes"}
    counts = ", ".join(f"{n} {plural.get(kind, kind + 's')}" for kind, n in sorted(checker.counts.items()))
    total = sum(checker.counts.values())
    print(f"{total} platform references ({counts}) from {len(classes)} class files, "
          f"minimum API {min_api}: {checker.refused} refused")
    return 1 if checker.refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
