module example.com/kiv-hello

go 1.19
