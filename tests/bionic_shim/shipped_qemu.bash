echo "stage: 0 passed, 0 failed (qemu not yet)"
