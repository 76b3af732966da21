# Renders each case of a JSON file with a generated module: python3 this.py
# views.py cases.json. Parameters are built from JSON into the module's data
# classes; each page ends with a NUL-framed marker.
import dataclasses
import importlib.util
import json
import sys
import typing


def load(path):
    spec = importlib.util.spec_from_file_location("views", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["views"] = module
    spec.loader.exec_module(module)
    return module


def build(annotation, value):
    if dataclasses.is_dataclass(annotation):
        hints = typing.get_type_hints(annotation)
        fields = {}
        for field in dataclasses.fields(annotation):
            # A keyword attribute carries a trailing "_"; the key does not.
            key = field.name[:-1] if field.name.endswith("_") else field.name
            fields[field.name] = build(hints[field.name], value[key])
        return annotation(**fields)
    if typing.get_origin(annotation) is list:
        (element,) = typing.get_args(annotation)
        return [build(element, item) for item in value]
    # Everything else goes in as the annotation says, as a caller would
    # pass it: a record annotated `dict` stays a dict.
    return value


def main():
    views = load(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        cases = json.load(f)
    out = sys.stdout
    for case in cases:
        name = case["entrypoint"]
        function = getattr(views, name.replace("-", "_"))
        words = [w.lower() for w in name.split("-") if w]
        params_class = getattr(views, "".join(w[:1].upper() + w[1:] for w in words) + "Params", None)
        page = function(build(params_class, case["params"])) if params_class else function()
        out.write(page)
        out.write("\0--kiv-page-end--\0")


main()
