"""The camera roles of a sequence description (scripts/sequence.py) per mode group: the role
rule, the description's overrides, the checks the programs need of them, and the roles as
text. Standard library only."""

from sequencefiles import Refused

GROUPS = ("odd", "two", "stack")

# Override names of the roles and the shell variables of scripts/demo/datasets.sh.
ROLE_VARS = [("camera1", "CAM1"), ("camera2", "CAM2"), ("camera3", "CAM3"),
             ("merge1", "DP_VCAM1"), ("merge2", "DP_VCAM2"),
             ("virtual1", "RP_VCAM1"), ("virtual2", "RP_VCAM2"),
             ("additional1", "ADD1"), ("additional2", "ADD2"), ("additional3", "ADD3"),
             ("additional4", "ADD4"),
             ("target1", "T1"), ("target2", "T2"), ("target3", "T3"), ("target4", "T4"),
             ("target6", "T6"), ("target7", "T7"), ("target8", "T8"), ("target9", "T9")]
ROLE_VAR = dict(ROLE_VARS)
# Roles the two-view modes (cameras 1 and 2 only) and the odd modes (one merge camera) leave empty.
UNUSED = {"two": {"camera3", "merge2", "virtual2", "additional3", "additional4",
                  "target6", "target7", "target8", "target9"},
          "odd": {"merge2"}, "stack": set()}

# The role rule: each side runs from its side camera (camera 1 on the left, camera 3 on the
# right; in the two-view modes camera 1) towards its other end (camera 2). A role stands at the
# fraction f of the way from the side camera to the other end, on the described camera nearest to
# that point (between the two ends; the leftmost one on a tie). Targets 1 and 9 are the side
# cameras themselves, which is also what viewsynth's per-frame values need (it takes cameras 1
# and 3's values from targets 1 and 9).
LEFT_TARGETS = [("target1", 0.0), ("target2", 0.25), ("target3", 0.5), ("target4", 0.75)]
RIGHT_TARGETS = [("target9", 0.0), ("target8", 0.25), ("target7", 0.5), ("target6", 0.75)]
LEFT_RESIDUAL = [("virtual1", 0.5), ("additional1", 0.25), ("additional2", 0.75)]
RIGHT_RESIDUAL = [("virtual2", 0.5), ("additional4", 0.25), ("additional3", 0.75)]


def group_text(group):
    return {"odd": "odd", "two": "two-view", "stack": "stack"}[group]


def nearest(seq, a, b, f):
    """The described camera nearest to the point at fraction f from camera a to camera b, among
    those between them (both included); the leftmost one on a tie."""
    lo, hi = min(a.x, b.x), max(a.x, b.x)
    ideal = a.x + f * (b.x - a.x)
    tolerance = 1e-9 * max(1.0, hi - lo)
    best = None
    for cam in seq.cameras:
        if lo <= cam.x <= hi:
            d = abs(cam.x - ideal)
            if best is None or d < best[0] - tolerance:
                best = (d, cam)
    return best[1]


def resolve_roles(seq, group):
    """{override name: camera name or ''} of one mode group: the overrides of the description,
    the rule for the rest."""
    over = seq.overrides.get(group, {})
    where = "roles of the %s modes" % group_text(group)
    views = [c for c in seq.cameras if c.texture and c.depth]
    three = group != "two"
    slots = ["camera1", "camera2", "camera3"] if three else ["camera1", "camera2"]
    chosen = {}
    for slot in slots:
        if slot in over:
            chosen[slot] = seq.by_name[over[slot]]
    if len(chosen) < len(slots):
        need = 3 if three else 2
        if len(views) < need:
            raise Refused("%s: they need %d cameras with a texture and a depth map; the description has %d%s"
                          % (where, need, len(views), (" (" + ", ".join(c.name for c in views) + ")") if views else ""))
        chosen.setdefault("camera1", views[0])
        if three:
            chosen.setdefault("camera3", views[-1])
            if "camera2" not in chosen:
                middle = (chosen["camera1"].x + chosen["camera3"].x) / 2
                inner = [c for c in views if chosen["camera1"].x < c.x < chosen["camera3"].x] or views[1:-1]
                chosen["camera2"] = min(inner, key=lambda c: (abs(c.x - middle), c.index))
        else:
            chosen.setdefault("camera2", views[-1])
    for slot in slots:
        cam = chosen[slot]
        if not (cam.texture and cam.depth):
            raise Refused("%s: %s %s needs a texture and a depth map (cameras with both: %s)"
                          % (where, slot, cam.name, ", ".join(c.name for c in views) or "none"))
    for left, right in zip(slots, slots[1:]):
        a, b = chosen[left], chosen[right]
        if not a.x < b.x:
            raise Refused("%s: %s %s (x %s) must lie left of %s %s (x %s)"
                          % (where, left, a.name, a.x_text, right, b.name, b.x_text))
    c1, c2 = chosen["camera1"], chosen["camera2"]
    roles = {slot: chosen[slot].name for slot in slots}
    for role, f in LEFT_TARGETS + LEFT_RESIDUAL:
        roles[role] = nearest(seq, c1, c2, f).name
    if three:
        c3 = chosen["camera3"]
        for role, f in RIGHT_TARGETS + RIGHT_RESIDUAL:
            roles[role] = nearest(seq, c3, c2, f).name
    for role, cname in over.items():
        roles[role] = cname
    # depthpack merges where the readers take the packed maps to be seen from: the centre camera
    # in the odd modes, targets 3 and 7 otherwise.
    if group == "odd":
        expect = {"merge1": ("camera2", roles["camera2"])}
    elif group == "two":
        expect = {"merge1": ("target3", roles["target3"])}
    else:
        expect = {"merge1": ("target3", roles["target3"]), "merge2": ("target7", roles["target7"])}
    for merge, (role, cname) in expect.items():
        roles.setdefault(merge, cname)
        if roles[merge] != cname:
            raise Refused("%s: %s %s must be %s (%s): viewsynth takes the packed depth map as seen from it"
                          % (where, merge, roles[merge], role, cname))
    if seq.per_frame:
        pairs = [("target1", "camera1")] + ([("target9", "camera3")] if three else [])
        for target, camera in pairs:
            if roles[target] != roles[camera]:
                raise Refused("%s: with per-frame depth ranges %s must be %s (%s), since viewsynth takes the "
                              "side camera's values from that target's; found %s"
                              % (where, target, camera, roles[camera], roles[target]))
    for role in UNUSED[group]:
        roles[role] = ""
    return roles


def roles_text(group, roles):
    """Three lines for a person: the roles of one mode group."""
    def names(*keys):
        return " ".join(roles[k] for k in keys if roles[k])
    targets = "targets 1-4 " + names("target1", "target2", "target3", "target4")
    if roles["target6"]:
        targets += "; 6-9 " + names("target6", "target7", "target8", "target9")
    pad = " " * 18
    return ("  %-16scameras %s\n%s%s\n%sdepthpack merges at %s; residualpack virtual %s, additional %s"
            % (group_text(group) + " modes:", names("camera1", "camera2", "camera3"), pad, targets, pad,
               names("merge1", "merge2"), names("virtual1", "virtual2"),
               names("additional1", "additional2", "additional3", "additional4")))


def groups_of(modes, table):
    """The mode groups of the modes, in the order of GROUPS."""
    wanted = {table[mode][1] for mode in modes}
    return [g for g in GROUPS if g in wanted]
