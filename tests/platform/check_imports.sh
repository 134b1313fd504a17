#!/bin/sh
# Every DLL that a library names in its import table must be a known DLL,
# which Windows takes from the system's own copy whatever lies beside the host
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs). Any other
# name is looked up beside the host executable first.
# usage: check_imports.sh OBJDUMP LIBRARY...
set -eu
objdump=$1
shift
known="advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll
psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll
ws2_32.dll"
status=0
for library in "$@"; do
    imports=$("$objdump" -p "$library" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    [ -n "$imports" ] || { echo "$library: no import table found"; status=1; continue; }
    for name in $imports; do
        case " $(echo $known) " in
        *" $name "*) ;;
        *) echo "$library imports $name, which is not a known DLL"; status=1 ;;
        esac
    done
    echo "$library imports: $(echo $imports)"
done
exit $status
