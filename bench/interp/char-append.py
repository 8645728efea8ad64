def build():
    s = ""
    for i in range(1, 1000001):
        s += chr(i % 26 + 97)
    return s
print(len(build()))
