#!/usr/bin/env bash
# Links a program the way an MSVC host links against splitrun.lib (lld-link
# in the role of link.exe, no C runtime at all), runs it beside splitrun.dll
# under Wine and checks that the calls reached the library: QvCreateObject
# with a null name answers 3.
# usage: check_msvc_import_lib.sh CLANG LLD_LINK SPLITRUN_LIB SPLITRUN_DLL WINE_RUN WORK_DIR
set -euo pipefail
clang=$1 lld_link=$2 import_lib=$3 dll=$4 wine_run=$5 work=$6

rm -rf "$work"
mkdir -p "$work"
cat >"$work/probe.c" <<'C'
__declspec(dllimport) int __cdecl QvCreateObject(const unsigned short* name, const void* id, void** object);
__declspec(dllimport) void __cdecl QvDestroyObject(const unsigned short* name, void* object);

int probe_main(void) {
    void* object = 0;
    QvDestroyObject(0, 0);
    return QvCreateObject(0, 0, &object) * 10 + (object == 0);
}
C
"$clang" --target=x86_64-pc-windows-msvc -O1 -fno-stack-protector -c "$work/probe.c" -o "$work/probe.obj"
"$lld_link" /nologo /nodefaultlib /entry:probe_main /subsystem:console /out:"$work/probe.exe" \
    "$work/probe.obj" "$import_lib"
cp "$dll" "$work/"

status=0
(cd "$work" && "$wine_run" ./probe.exe </dev/null >/dev/null 2>&1) || status=$?
if [ "$status" -ne 31 ]; then
    echo "probe.exe linked against splitrun.lib exited with $status, expected 31 (status 3, object untouched)" >&2
    exit 1
fi
echo "splitrun.lib links with lld-link and its program calls splitrun.dll"
