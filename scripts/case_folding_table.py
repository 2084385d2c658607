# Prints the table of platform/posix/case_folding.cpp: runs of Unicode's simple case folding
# (statuses C and S of CaseFolding.txt, from Debian's unicode-data) whose source and target take
# the same number of bytes in UTF-8, within the blocks below; what it leaves out goes to stderr.
#     python3 scripts/case_folding_table.py > table.txt
import sys
def u8len(c): return 1 if c<0x80 else 2 if c<0x800 else 3 if c<0x10000 else 4
ranges=[(0x80,0x58F),(0x10A0,0x10FF),(0x13A0,0x13FF),(0x1C80,0x1CBF),(0x1E00,0x1FFF),(0x2100,0x218F),(0x24B6,0x24E9),(0x2C00,0x2D2F),(0xA640,0xA7FF),(0xAB70,0xABBF),(0xFF21,0xFF3A)]
m={}
skipped=[]
for line in open('/usr/share/unicode/CaseFolding.txt'):
    line=line.split('#')[0].strip()
    if not line: continue
    code,status,mapping=[x.strip() for x in line.split(';')[:3]]
    if status not in ('C','S'): continue
    c=int(code,16); t=int(mapping,16)
    if not any(a<=c<=b for a,b in ranges): continue
    if u8len(c)!=u8len(t): skipped.append((c,t)); continue
    m[c]=t
keys=sorted(m)
runs=[]  # first,last,delta,step
i=0
while i<len(keys):
    c=keys[i]; d=m[c]-c
    # try step 1
    j=i
    while j+1<len(keys) and keys[j+1]==keys[j]+1 and m[keys[j+1]]-keys[j+1]==d: j+=1
    k=i
    while k+1<len(keys) and keys[k+1]==keys[k]+2 and m[keys[k+1]]-keys[k+1]==d: k+=1
    if k-i>j-i and k>i:
        runs.append((c,keys[k],d,2)); i=k+1
    else:
        runs.append((c,keys[j],d,1)); i=j+1
print(len(m),"mappings",len(runs),"runs; skipped",[(hex(a),hex(b)) for a,b in skipped],file=sys.stderr)
for f,l,d,s in runs:
    print("    {0x%04X, 0x%04X, %d, %d}," % (f,l,d,s))
