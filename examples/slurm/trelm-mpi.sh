#!/bin/sh
# One trelm-mpi run: 4 tasks of 3 threads, on as many nodes as Slurm chooses.
# Submit from a directory that every node sees: sbatch trelm-mpi.sh
#SBATCH --job-name=trelm
#SBATCH --ntasks=4
#SBATCH --cpus-per-task=3
#SBATCH --output=trelm-%j.out
#SBATCH --error=trelm-%j.err
export TRELM_THREADS="$SLURM_CPUS_PER_TASK"
srun --kill-on-bad-exit=1 trelm-mpi -s 8 -n 256 train.seq models.txt
