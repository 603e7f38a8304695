#!/bin/sh
# The command-line tool, command by command. The server is the one TOVRA_HOST and TOVRA_PORT
# name; tovra signs in as admin (TOVRA_USER) with TOVRA_PASSWORD, and takes the administrator
# password from TOVRA_ADMIN_PASSWORD. Runs again and again: it drops what it made.
set -e
tovra=${TOVRA:-tovra}                     # or: python -m tovralib
here=$(dirname "$0")

$tovra info                               # the server's connection information
$tovra drop shop 2>/dev/null || true      # a shop left by an earlier run
$tovra create shop --desc "A small shop"
export TOVRA_DATABASE=shop                # the database of the commands below

$tovra exec -f "$here/items.sql"          # in order, in one transaction
$tovra query "SELECT code, name, price FROM items ORDER BY code"
$tovra query "SELECT SUM(price) AS \"total [DECIMAL]\" FROM items" --json

$tovra backup shop-monday --overwrite     # with a progress bar on a terminal
$tovra backups
$tovra restore shop-monday shop_copy --overwrite
$tovra databases
$tovra delete-backup shop-monday
$tovra drop shop_copy
$tovra clients                            # the sessions connected now
