# Ctrl-C on a running board stops it where it is; a detached debugger can come back, and a
# debugger that joins a running board interrupts it.
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
# Ctrl-C a second into the run, as a person types it.
python import os, signal, threading; threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
continue
# expect: received signal SIGINT
monitor time
# Stopped where it was: after some time, and before the run's end at 5 s.
# expect: ^virtual time ([1-4]\.[0-9]+|0\.[0-9]*[1-9][0-9]*) s
detach
# expect: Inferior 1 .* detached
shell sleep 0.5
target remote 127.0.0.1:@PORT@
# expect: received signal SIGINT|in .*\(\)
monitor stats
# expect: ^instructions [1-9][0-9]*
detach
